#pragma once

#include "common/db/Connection.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace dbmaint::procedures {

// One system database's files as the server's catalogue names them.
struct SystemDatabase {
    QString database; // master, msdb, model
    QString dataFile, logFile; // file names (without folder); "" when not found
    QString dataSource, logSource; // the names the single-database copies look for
    QString dataStem, logStem; // the copies' names start with these
};

// The three system databases in the order master, msdb, model, with the file
// names the catalogue gives; `sqlPath` is set to the folder of master's data
// file (with its separator) when the catalogue has it.
QList<SystemDatabase> systemDatabases(db::Connection& connection, QString& sqlPath);

// Refuses (Refusal) while the database server still takes connections
// (`serverAnswers`): its files are held open, and a copy would not be whole.
void refuseWhileServerRuns(bool serverAnswers);

// Copies one database's two files from `sqlPath` (looked up without regard to
// case) into `copyPath` as stem + "ddMMyyHHmm" + ".MDF"/".LDF"; returns the two
// copies. Throws files::FileError.
QStringList copySystemDatabase(
    const SystemDatabase& database, const QString& sqlPath, const QString& copyPath, const QDateTime& at);

// Copies the six files into the scratch folder (made anew) and packs it into
// copyPath + "SQLsystemFiles" + "ddMMyyHHmm" + ".ZIP"; returns the archive.
QString copyAllSystemFiles(const QList<SystemDatabase>& databases, const QString& sqlPath, const QString& copyPath,
    const QString& scratchFolder, const QDateTime& at);

} // namespace dbmaint::procedures
