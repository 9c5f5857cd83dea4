#include "framework/FolderPicker.h"

#include "common/platform/Paths.h"
#include "framework/Dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace dbmaint::framework {

QString folderOf(const QString& returnedName)
{
    QString folder, piece;
    for (QChar c : returnedName) {
        if (c == u'/' || c == u'\\') {
            folder += piece + QDir::separator();
            piece.clear();
        } else {
            piece += c;
        }
    }
    return folder;
}

std::optional<QString> pickBackupFolder(QWidget* parent)
{
    try {
        // The configured backup folder when this computer has it, else the
        // user's home: never the program's working folder.
        const QString configured = platform::rooted(QStringLiteral("/var/backups"));
        const QString start = QFileInfo(configured).isDir() ? configured : QDir::homePath();
        const QString chosen = dialogs().pickFolder(parent, start, QStringLiteral("Select a directory"));
        if (chosen.isEmpty())
            return std::nullopt; // cancelled: nothing changes
        // The dialog returns the folder; the dummy file name "Test" stands for
        // the name that the walk below drops.
        return folderOf(QDir(chosen).absolutePath() + QDir::separator() + QStringLiteral("Test"));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> pickFolder(QWidget* parent, const QString& start)
{
    try {
        const QString chosen = dialogs().pickFolder(
            parent, QFileInfo(start).isDir() ? start : QDir::homePath(), QStringLiteral("Select a directory"));
        if (chosen.isEmpty())
            return std::nullopt;
        return QDir::cleanPath(QDir(chosen).absolutePath());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace dbmaint::framework
