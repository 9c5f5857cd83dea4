/*
 * Rebuilds the database that a live database is updated into, on the same server and in the same
 * data folder. planUpdate finds the live database's data and log files and turns them, through
 * UpdatePlan::make, into every path the update needs. checkUpdatePossible and checkBuildPossible
 * refuse before anything is changed if names or files clash, the folder cannot be written or the
 * disk is short of space. rebuildMaster then drops any earlier target database, creates a new one
 * with the live logical names, opens it through a new DSN and runs the table and procedure
 * scripts. It returns the open connection to the caller. announce sends every step's texts either
 * as install log lines or as form labels, following UpdateStyle.
 */
#include "procedures/MasterDatabase.h"

#include "common/Error.h"
#include "common/db/DataSources.h"
#include "common/db/Recordset.h"
#include "common/db/SqlText.h"
#include "procedures/ScriptRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace dbmaint::procedures {

namespace {

// One step's texts: the install's status line and log line, or the database
// update form's object and step labels (an empty text leaves a label as it is).
void announce(Reporter& r, UpdateStyle style, const QString& status, const QString& logLine, const QString& object,
    const QString& step)
{
    if (style == UpdateStyle::Install) {
        r.status(status);
        r.log(logLine);
    } else {
        // Only a null QString leaves the label unchanged; an empty but non-null string would still
        // be passed on.
        if (!object.isNull())
            r.step(object);
        if (!step.isNull())
            r.status(step);
    }
    r.letEventsRun();
}

std::optional<std::pair<QString, QString>> firstFile(db::Connection& c, const QString& database, const char* type)
{
    db::Recordset rs;
    // type is "ROWS" for data files or "LOG" for log files. Only the first row returned is used,
    // as a pair of logical name and physical path.
    rs.Open(QStringLiteral("SELECT name,physical_name FROM sys.master_files WHERE database_id = DB_ID(N'")
            + db::sqlText(database) + QStringLiteral("') AND type_desc = '") + QLatin1String(type)
            + QStringLiteral("'"),
        c);
    if (rs.Eof())
        return std::nullopt;
    return std::make_pair(rs.Fields(0).Value.toString(), rs.Fields(1).Value.toString());
}

bool databaseExists(db::Connection& c, const QString& name)
{
    db::Recordset rs;
    rs.Open(QStringLiteral("SELECT NAME,FILENAME FROM master.dbo.sysdatabases WHERE NAME='") + db::sqlText(name)
            + QStringLiteral("' ORDER BY NAME"),
        c);
    return !rs.Eof();
}

QString megabytes(qint64 bytes)
{
    // For example, 157286400 bytes is 150 MiB, shown as "150.0 MB".
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

} // namespace

QString serverFolder(const QString& path)
{
    // Both separators are accepted, and the one nearest the end decides. "D:\Data\Live.mdf" gives
    // "D:\Data\", while a path with no separator gives an empty folder, leaving bare file names.
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return cut < 0 ? QString() : path.left(cut + 1);
}

UpdatePlan UpdatePlan::make(const QString& live, const QString& dataLogical, const QString& dataPath,
    const QString& logLogical, const QString& logPath, const QDateTime& at, const BuildTarget& target)
{
    UpdatePlan p;
    p.target = target;
    p.live = live;
    p.dataLogical = dataLogical;
    p.dataPath = dataPath;
    p.logLogical = logLogical;
    p.logPath = logPath;
    p.dataFolder = serverFolder(dataPath);
    // The new data file and the new log file both go in the live data file's folder, even when the
    // live log file is kept elsewhere.
    p.newDataFile = p.dataFolder + target.dataFile;
    p.newLogFile = p.dataFolder + target.logFile;
    p.stamp = at.toString(QStringLiteral("ddMMyyyyHHmm"));
    // The kept names add the minute stamp to the live name, for example Live + ddMMyyyyHHmm +
    // ".MDF" and + "_LOG.LDF". This is why checkUpdatePossible refuses a second update within the
    // same minute.
    p.keptDataFile = p.dataFolder + live + p.stamp + QStringLiteral(".MDF");
    p.keptLogFile = p.dataFolder + live + p.stamp + QStringLiteral("_LOG.LDF");
    return p;
}

std::optional<UpdatePlan> planUpdate(db::Connection& main, const QString& liveName, const QDateTime& at, Reporter& r,
    UpdateStyle style, const BuildTarget& target)
{
    const QString live = liveName.trimmed();
    // The name is checked as a plain identifier before it goes into any SQL text.
    db::requirePlainIdentifier(live);
    announce(r, style, QStringLiteral("Database ") + live + QStringLiteral(" Searching...."),
        QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Searching...  Database ") + live),
        QStringLiteral("Database ") + live, QStringLiteral("Searching...."));
    const auto rows = firstFile(main, live, "ROWS");
    // Only the missing data file stops the plan. A missing log file gives an empty logical name
    // and path instead.
    if (!rows) {
        r.tell(QStringLiteral("Original Database") + live + QStringLiteral(" Not Found.."), true);
        return std::nullopt;
    }
    const auto log = firstFile(main, live, "LOG");
    return UpdatePlan::make(
        live, rows->first, rows->second, log ? log->first : QString(), log ? log->second : QString(), at, target);
}

void checkUpdatePossible(db::Connection& main, const UpdatePlan& p, const QString& backupFolder)
{
    // The build checks come first, so a refusal about leftover files or space is reported before
    // any refusal about the kept names.
    checkBuildPossible(main, p, backupFolder);
    const QString kept = p.kept();
    if (databaseExists(main, kept))
        throw Refusal(QStringLiteral("The update cannot run now: the server already has a database named %1, the "
                                     "name the present %2 would be kept under. Try again in a minute, or rename that "
                                     "database first.")
                          .arg(kept, p.live));
    // These files are looked up with QFileInfo on this computer's file system, using the paths the
    // server reported.
    for (const QString& file : {p.keptDataFile, p.keptLogFile})
        if (QFileInfo::exists(file))
            throw Refusal(QStringLiteral("The update cannot run now: the file %1, the name the present database's "
                                         "file would be kept under, already exists. Try again in a minute, or "
                                         "move that file away first.")
                              .arg(file));
}

void checkBuildPossible(db::Connection& main, const UpdatePlan& p, const QString& backupFolder)
{
    // Files with the new names are only a clash when no database owns them. An existing target
    // database is dropped by rebuildMaster together with its files.
    if (!databaseExists(main, p.target.name)) {
        for (const QString& file : {p.newDataFile, p.newLogFile})
            if (QFileInfo::exists(file))
                throw Refusal(QStringLiteral("The update cannot run: the file %1 is left from an earlier update "
                                             "without its database. Move it away first.")
                                  .arg(file));
    }
    const QFileInfo folder(p.dataFolder);
    if (!folder.isDir() || !folder.isWritable())
        throw Refusal(QStringLiteral("The update cannot run: the data folder %1 cannot be written.").arg(p.dataFolder));
    const SpaceNeed space = spaceNeeded(p, backupFolder);
    // The check refuses only when the free space could be read and is smaller than the need; a
    // disk that cannot be read lets the update go on.
    if (space.known() && space.available < space.needed)
        throw Refusal(QStringLiteral("The update cannot run: the disk of %1 has %2 free, and the update needs %3 "
                                     "there (%4).")
                          .arg(p.dataFolder, megabytes(space.available), megabytes(space.needed),
                              space.backupHere ? QStringLiteral("the rebuilt database and the backup")
                                               : QStringLiteral("the rebuilt database")));
}

SpaceNeed spaceNeeded(const UpdatePlan& p, const QString& backupFolder)
{
    // The rebuilt database grows to about the live files' size (at least its
    // initial 100 MB and 10 MB); the backup takes the data file's size where
    // it goes to the same disk.
    const qint64 data = QFileInfo(p.dataPath).size(), log = QFileInfo(p.logPath).size();
    // Each file counts as at least its initial creation size. For example, a 250 MB data file and
    // a 4 MB log need 250 + 10 = 260 MB, or 510 MB when the backup goes to the same disk. A
    // missing file has size 0 and so counts as the minimum.
    const qint64 rebuilt = std::max<qint64>(data, 100LL << 20) + std::max<qint64>(log, 10LL << 20);
    const QStorageInfo disk(p.dataFolder);
    SpaceNeed space;
    // The backup counts only when its folder is on the same device as the data folder; an empty
    // backup folder never counts.
    space.backupHere = !backupFolder.isEmpty() && QStorageInfo(backupFolder).device() == disk.device();
    space.needed = rebuilt + (space.backupHere ? data : 0);
    // -1 means the free space could not be read.
    space.available = disk.isValid() ? disk.bytesAvailable() : -1;
    return space;
}

std::unique_ptr<db::Connection> rebuildMaster(db::Connection& main, const UpdatePlan& p, const QString& server,
    const QString& computer, const QString& tablesScript, const QString& proceduresScript, Reporter& r,
    UpdateStyle style)
{
    const QString name = p.target.name, shown = p.target.shown;
    db::requirePlainIdentifier(name);
    announce(r, style, QStringLiteral("Database %1... Searching....").arg(name),
        stampedLine(QStringLiteral(" Searching...  Database ") + name), QStringLiteral("Database ") + shown,
        QStringLiteral("Searching...."));
    if (databaseExists(main, name)) {
        announce(r, style, QStringLiteral("Database %1...  Deleting....").arg(shown),
            stampedLine(QStringLiteral(" Deleting...  Database ") + name), QString(), QStringLiteral("Deleting...."));
        // The old target is dropped through its own DSN connection. SINGLE_USER WITH ROLLBACK
        // IMMEDIATE ends the other sessions' open work so that the drop is not blocked.
        db::Connection leftover;
        leftover.ConnectionString = QStringLiteral("DSN=") + name;
        leftover.CommandTimeout = 0;
        leftover.ConnectionTimeout = 0;
        leftover.Open();
        leftover.Execute(QStringLiteral("ALTER DATABASE %1 SET SINGLE_USER WITH ROLLBACK IMMEDIATE").arg(name));
        // Switching to master first means the connection is no longer using the database it is
        // about to drop.
        leftover.Execute(QStringLiteral("use master"));
        leftover.Execute(QStringLiteral("Drop Database ") + name);
        leftover.Close();
    }
    announce(r, style, QStringLiteral("Database %1... Creating....").arg(shown),
        stampedLine(QStringLiteral(" Creating...  Database ") + name), QString(), QStringLiteral("Creating...."));
    // The live database's logical names are reused for the new files, so they are checked before
    // going into the CREATE text.
    db::requirePlainIdentifier(p.dataLogical);
    db::requirePlainIdentifier(p.logLogical);
    const QString crlf = QStringLiteral("\r\n");
    // The new database starts at 100 MB of data and 10 MB of log, both growing in 10 MB steps with
    // no limit. spaceNeeded counts these same sizes as its minimum.
    main.Execute(QStringLiteral("Create Database %1 ON PRIMARY").arg(name) + crlf + QStringLiteral("(NAME=")
        + p.dataLogical + QStringLiteral(",") + crlf + QStringLiteral("FILENAME ='") + db::sqlText(p.newDataFile)
        + QStringLiteral("',") + crlf + QStringLiteral("SIZE=100MB,") + crlf + QStringLiteral("MAXSIZE=UNLIMITED,")
        + crlf + QStringLiteral("FILEGROWTH=10MB)") + crlf + QStringLiteral("LOG ON ") + crlf + QStringLiteral("(NAME=")
        + p.logLogical + QStringLiteral(",") + crlf + QStringLiteral("FILENAME ='") + db::sqlText(p.newLogFile)
        + QStringLiteral("',") + crlf + QStringLiteral("SIZE=10MB,") + crlf + QStringLiteral("MAXSIZE=UNLIMITED,")
        + crlf + QStringLiteral("FILEGROWTH=10MB)") + crlf);

    announce(r, style, QStringLiteral("Creating DSN & Connecting ") + shown,
        stampedLine(QStringLiteral(" Creating DSN & Connecting ") + shown), shown,
        QStringLiteral("Creating DSN & Connecting"));
    // The DSN takes the database's name, and the connection opened next refers to it by that name.
    db::Sub_createDSN(server, name, name);
    auto master = std::make_unique<db::Connection>();
    master->ConnectionString = QStringLiteral("DSN=%1;Trusted_connection=Yes").arg(name);
    master->CommandTimeout = 0;
    master->ConnectionTimeout = 0;
    master->Open();
    const QString guest = db::sqlText(computer + QStringLiteral("\\Guest"));
    // The computer's Guest account is given access and made db_owner of the new database.
    master->Execute(QStringLiteral("sp_grantdbaccess'") + guest + QStringLiteral("'"));
    master->Execute(QStringLiteral("sp_addrolemember 'db_owner', '") + guest + QStringLiteral("'"));

    // The dots of a long script: in the log, or after the step label.
    QString step;
    const auto dots = [&] {
        if (style == UpdateStyle::Install) {
            r.log(QStringLiteral("."));
        } else {
            step += QStringLiteral(".");
            r.status(step);
        }
        r.letEventsRun();
    };
    announce(r, style, QStringLiteral("Processing Tables..."), stampedLine(QStringLiteral(" Processing Tables...")),
        QStringLiteral("Tables"), QStringLiteral("Processing"));
    // step is reset before each script, so on the form the dots count again from "Processing" for
    // the procedures.
    step = QStringLiteral("Processing");
    runScript(*master, tablesScript, dots);
    if (style == UpdateStyle::Install)
        r.log(QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Processing Tables Completed...")));
    announce(r, style, QStringLiteral("Processing Stored Procedures..."),
        QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Processing Stored Procedures...")),
        QStringLiteral("Stored Procedure"), QStringLiteral("Processing ...Done "));
    step = QStringLiteral("Processing");
    runScript(*master, proceduresScript, dots);
    announce(r, style, QStringLiteral("Processing ...Done "),
        QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Processing Completed ...")), QString(),
        QStringLiteral("Processing ...Done "));
    // The caller receives ownership of the open connection to the rebuilt database.
    return master;
}

void setTriggers(db::Connection& master, bool enabled, Reporter& r, UpdateStyle style)
{
    if (style == UpdateStyle::Install) {
        r.status(enabled ? QStringLiteral("Turning Triggers On ") : QStringLiteral("Turning Triggers Off "));
        r.log(stampedLine(
            enabled ? QStringLiteral(" Turning Triggers On ...") : QStringLiteral(" Turning Triggers Off ...")));
    }
    // The same three tables are switched every time. enabled true gives ENABLE TRIGGER ALL and
    // false gives DISABLE, and the form style gets no texts for this step.
    for (const char* table : {"MobileData", "Outbox", "MobileRegistration"})
        master.Execute(QStringLiteral("ALTER  TABLE %1 %2 TRIGGER ALL")
                           .arg(QLatin1String(table), enabled ? QStringLiteral("ENABLE") : QStringLiteral("DISABLE")));
}

QString storedDate(const QString& boxText)
{
    // The trimmed text is tried against three patterns in turn: day/month/year with a time after
    // two blanks, with a time after one blank, and then the date alone. The first pattern that
    // gives a valid value is written as dd-MMM-yyyy in English month names.
    for (const char* format : {"dd/MM/yyyy  HH:mm", "dd/MM/yyyy HH:mm", "dd/MM/yyyy"}) {
        const QDateTime at = QDateTime::fromString(boxText.trimmed(), QLatin1String(format));
        if (at.isValid())
            return QLocale::c().toString(at, QStringLiteral("dd-MMM-yyyy"));
    }
    // Text matching none of the patterns is returned untrimmed, exactly as it was given.
    return boxText;
}

} // namespace dbmaint::procedures
