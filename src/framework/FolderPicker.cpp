#include "framework/FolderPicker.h"

#include "common/platform/Paths.h"
#include "framework/Dialogs.h"

#include <QDir>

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
        const QString chosen = dialogs().pickFolder(
            parent, platform::rooted(QStringLiteral("/var/backups")), QStringLiteral("Select a directory"));
        if (chosen.isEmpty())
            return std::nullopt; // cancelled: nothing changes
        // The dialog returns the folder; the dummy file name "Test" stands for
        // the name that the walk below drops.
        return folderOf(QDir(chosen).absolutePath() + QDir::separator() + QStringLiteral("Test"));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace dbmaint::framework
