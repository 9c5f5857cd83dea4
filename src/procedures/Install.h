#pragma once

#include "common/db/Connection.h"
#include "common/json/Decimal.h"
#include "procedures/Reporter.h"

#include <QDateTime>
#include <QString>

namespace dbmaint::procedures {

// The users check: the sessions of the server (sp_who2, through TempUsers)
// that use `database`, leaving out this tool's own, those without a host name
// and the server's own tools. Returns the users' text ("Computer : ..." with
// the time of their last batch and their program), "" when nobody is there;
// both outcomes are logged.
QString sub_ShowUsers(db::Connection& connection, const QString& database, Reporter& reporter);

// A session the users check counts: its computer, its program, the time of
// its last batch.
struct DatabaseUser {
    QString host, program, lastBatch;
    bool batchKnown = true; // else only the computer is shown
};
// The users' text of the check ("Computer : ...", "Date and Time : ...",
// "App Using : ..." per user); "" for none.
QString usersText(const QList<DatabaseUser>& users);
// The same users as the check finds, read from sp_who2 itself: nothing is
// written (the preview's way).
QList<DatabaseUser> databaseUsers(db::Connection& connection, const QString& database);

// The application install: the program file ZEPHRA09.EXE of the product
// folder kept in OLDEXE as ZEPHRA09 + "ddMMyyHHmm" + .EXE, NewUpdate.PDF
// removed, and the application archive ZEPHRA09.ZIP unpacked over the
// product folder. False (nothing changed, the message shown) when there is
// no archive. The archive is checked to open and to hold the program before
// the program is moved away.
// `installTexts`: the install's log lines, else the download form's status texts.
bool installApplication(
    const QString& productFolder, const QDateTime& at, Reporter& reporter, bool installTexts = true);

// The installed application version recorded in GlobalSetting.
void recordApplicationVersion(db::Connection& connection, const Decimal& version, const QDateTime& at);

// The script dates ("dd-MMM-yyyy" when the text is a date, else as it is)
// recorded in the rebuilt database's GlobalSetting.
void recordScriptDates(db::Connection& master, const QString& spFileDate, const QString& tableFileDate);
// The new database version recorded there too.
void recordDatabaseVersion(db::Connection& master, const Decimal& version, const QDateTime& at);

// The number a version box shows (0 when it shows none).
Decimal versionOf(const QString& boxText);

// Writes the update log: the tool folder's "UpdateLog-" + "ddMMyyyyHHmmss" +
// ".TXT", CR LF + the information log + CR LF, replacing a file of that name.
// Returns the file's path. Throws files::FileError.
QString sub_WriteUpdateLog(const QString& toolFolder, const QString& log, const QDateTime& at);

} // namespace dbmaint::procedures
