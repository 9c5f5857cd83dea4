#pragma once

#include "common/db/Connection.h"
#include "procedures/Reporter.h"
#include "procedures/UpdateStyle.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace dbmaint::procedures {

// The database built from scripts beside the live one: its name (also its
// DSN's), the name as the status labels spell it, its files' names.
struct BuildTarget {
    QString name, shown, dataFile, logFile;
    static BuildTarget master()
    {
        return {QStringLiteral("ZephraMaster"), QStringLiteral("ZephraMAster"), QStringLiteral("ZephraMAster.MDF"),
            QStringLiteral("ZephraMAster_LOG.LDF")};
    }
    static BuildTarget mobile()
    {
        return {QStringLiteral("MobileApp"), QStringLiteral("MobileApp"), QStringLiteral("MobileApp.MDF"),
            QStringLiteral("MobileApp_LOG.LDF")};
    }
};

// The names of an update: the live database, its files, the rebuilt database's
// files beside its data file, and the kept names of the old files.
struct UpdatePlan {
    BuildTarget target = BuildTarget::master();
    QString live; // the customer database
    QString dataLogical, dataPath; // its first ROWS file
    QString logLogical, logPath; // its first LOG file
    QString dataFolder; // dataPath up to and including its last separator
    QString newDataFile, newLogFile; // dataFolder + the target's file names
    QString stamp; // "ddMMyyyyhhmm"
    QString keptDataFile, keptLogFile; // dataFolder + live + stamp + ".MDF", "_LOG.LDF"
    QString kept() const { return live + stamp; } // the name the old database is given

    // The names for a live database and its files at a moment.
    static UpdatePlan make(const QString& live, const QString& dataLogical, const QString& dataPath,
        const QString& logLogical, const QString& logPath, const QDateTime& at,
        const BuildTarget& target = BuildTarget::master());
};

// The folder of a path on the server (split at its last "\" or "/"), with the separator.
QString serverFolder(const QString& path);

// Reads the live database's files from the server's catalogue and makes the
// plan; nothing when the server lists no data file for it (the message
// "Original Database<name> Not Found.." was shown).
std::optional<UpdatePlan> planUpdate(db::Connection& main, const QString& live, const QDateTime& at, Reporter& reporter,
    UpdateStyle style, const BuildTarget& target = BuildTarget::master());

// Whether the build can run to its end before anything changes: no stray
// files of the target without their database, the data folder writable, and
// room on its disk for the backup (when it goes to the same disk) and the
// built database. Throws Refusal naming what is in the way.
void checkBuildPossible(db::Connection& main, const UpdatePlan& plan, const QString& backupFolder);
// The room an update needs on the disk of the data folder, and what it has
// (-1 when the disk cannot be asked).
struct SpaceNeed {
    qint64 needed = 0, available = -1;
    bool backupHere = false; // the backup goes to the same disk
    bool known() const { return available >= 0; }
};
SpaceNeed spaceNeeded(const UpdatePlan& plan, const QString& backupFolder);
// The same, and for the swap that follows: the kept names free (no such
// files, no database of that name).
void checkUpdatePossible(db::Connection& main, const UpdatePlan& plan, const QString& backupFolder);

// Builds the plan's target (ZephraMaster, or MobileApp) from the two scripts:
// the database left by an earlier build dropped through its DSN, the database
// created beside the live data file with the live logical names, its DSN
// registered on `server`, the connection to it opened (returned), access
// granted to `computer`\Guest, the table script and the procedure script run
// on it.
std::unique_ptr<db::Connection> rebuildMaster(db::Connection& main, const UpdatePlan& plan, const QString& server,
    const QString& computer, const QString& tablesScript, const QString& proceduresScript, Reporter& reporter,
    UpdateStyle style);

// The triggers of the tables the copy must not fire (MobileData, Outbox,
// MobileRegistration), off or on again.
void setTriggers(db::Connection& master, bool enabled, Reporter& reporter, UpdateStyle style);

// A date box's text ("dd/MM/yyyy  HH:mm") as "dd-MMM-yyyy"; a text that is
// no date is kept as it is.
QString storedDate(const QString& boxText);

} // namespace dbmaint::procedures
