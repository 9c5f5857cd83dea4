#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace dbmaint::framework {

// The folder picker of the "&Browse" buttons: the folder chosen, always
// ending with a separator, or nothing when the user cancelled (or the dialog
// failed: errors end the pick silently). Starts in /var/backups when it
// exists, else in the user's home folder.
std::optional<QString> pickBackupFolder(QWidget* parent);

// A folder picked by the user, starting in `start` (the home folder when it
// does not exist); nothing when cancelled. Without a trailing separator,
// except for the root.
std::optional<QString> pickFolder(QWidget* parent, const QString& start);

// Everything up to and including the last separator of a returned name.
QString folderOf(const QString& returnedName);

} // namespace dbmaint::framework
