/*
 * Moves a database's data and log files into another folder on the server. File-system checks run
 * before anything changes; then the database goes offline, the new paths are written to the
 * server's catalogue, the files are moved, and the database is brought online. Its state and paths
 * are then read back from sys.databases and sys.master_files. A step counter records how far the
 * move got, so the recovery path knows which files to move back before it registers the old paths
 * again. A process-wide hook lets tests make any numbered step fail.
 */
#include "procedures/MoveFiles.h"

#include "common/Error.h"
#include "common/db/Recordset.h"
#include "common/db/SqlText.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace dbmaint::procedures {

namespace {

// A function-local static, so the hook set by setMoveFaultForTests lives for the whole process and
// stays empty, calling nothing, until it is set.
std::function<void(int)>& moveFault()
{
    static std::function<void(int)> fault;
    return fault;
}

// Binary megabytes to one decimal place: 16777216 bytes give "16.0 MB".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

// Only the catalogue entry changes; the file itself is not touched. The database name goes in
// unquoted, so callers pass a name checked by requirePlainIdentifier; the logical name and the
// path are escaped.
QString modifyFile(const QString& database, const QString& logical, const QString& path)
{
    return QStringLiteral("ALTER DATABASE ") + database + QStringLiteral(" MODIFY FILE (NAME='") + db::sqlText(logical)
        + QStringLiteral("'") + QStringLiteral(",FILENAME='") + db::sqlText(path) + QStringLiteral("')");
}

// The database's state and the paths the server has for it.
struct Where {
    QString state;
    QString data, log;
};

Where where(db::Connection& c, const MovePlan& p)
{
    Where w;
    db::Recordset rs;
    rs.Open(QStringLiteral("SELECT state_desc FROM sys.databases WHERE name = '") + db::sqlText(p.database)
            + QStringLiteral("'"),
        c);
    // No row means the database is missing from the server; its two paths then stay empty as well.
    w.state = rs.Eof() ? QStringLiteral("(not on the server)") : rs.Fields(0).Value.toString();
    rs.Close();
    db::Recordset f;
    f.Open(QStringLiteral("SELECT name, physical_name FROM sys.master_files WHERE database_id = DB_ID(N'")
            + db::sqlText(p.database) + QStringLiteral("')"),
        c);
    for (; !f.Eof(); f.MoveNext()) {
        const QString name = f.Fields(0).Value.toString();
        // Files are matched by logical name regardless of case. Any other file of the database is
        // ignored, and a logical name not found leaves its path empty.
        if (name.compare(p.dataLogical, Qt::CaseInsensitive) == 0)
            w.data = f.Fields(1).Value.toString();
        else if (name.compare(p.logLogical, Qt::CaseInsensitive) == 0)
            w.log = f.Fields(1).Value.toString();
    }
    return w;
}

} // namespace

void setMoveFaultForTests(std::function<void(int step)> fault)
{
    moveFault() = std::move(fault);
}

void checkMovePossible(const MovePlan& p)
{
    const QFileInfo folder(p.newFolder);
    if (!folder.isDir())
        throw Refusal(QStringLiteral("The folder %1 does not exist.").arg(p.newFolder));
    if (!folder.isWritable())
        throw Refusal(QStringLiteral("The folder %1 cannot be written.").arg(p.newFolder));
    if (p.newDataName.trimmed().isEmpty() || p.newLogName.trimmed().isEmpty())
        throw Refusal(QStringLiteral("Give the data file and the log file a name in the new folder."));
    if (p.newData() == p.newLog())
        throw Refusal(QStringLiteral("The data file and the log file cannot have the same name."));
    // isSymLink also catches a dangling link, which exists() reports as absent because it follows
    // the link.
    for (const QString& file : {p.newData(), p.newLog()})
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
            throw Refusal(QStringLiteral("There is already a file %1: the move would overwrite it.").arg(file));
    // A move within one disk only renames; across disks both files are copied.
    const QStorageInfo target(p.newFolder);
    qint64 needed = 0;
    // Only files on a device other than the target's count. A 500 MB data file elsewhere and a log
    // already on the target disk need 500 MB, which is checked against 516 MB free once the 16 MB
    // margin is added.
    for (const QString& file : {p.oldData, p.oldLog})
        if (QStorageInfo(QFileInfo(file).absolutePath()).device() != target.device())
            needed += QFileInfo(file).size();
    // When the target disk cannot be asked, the storage info is invalid and the space check is
    // skipped.
    if (needed > 0 && target.isValid() && target.bytesAvailable() < needed + (16LL << 20))
        throw Refusal(QStringLiteral("The disk of %1 has %2 free, and the two files need %3.")
                          .arg(p.newFolder, megabytes(target.bytesAvailable()), megabytes(needed)));
}

void moveDatabaseFiles(db::Connection& c, const MovePlan& p, Reporter& r, const ServerConnector& connectServer)
{
    // The name is spliced unquoted into every ALTER DATABASE below.
    db::requirePlainIdentifier(p.database);
    checkMovePossible(p);
    const auto fault = [](int step) {
        if (moveFault())
            moveFault()(step);
    };
    fault(0);
    // ROLLBACK IMMEDIATE ends other sessions' open transactions so the database goes offline at
    // once; from here on a thrown Error goes to the recovery below.
    c.Execute(QStringLiteral("ALTER DATABASE ") + p.database + QStringLiteral(" SET OFFLINE WITH ROLLBACK IMMEDIATE "));
    // From here on the database is offline: a failure puts it back.
    int done = 0; // 1: data registered, 2: log registered, 3: data moved, 4: log moved
    try {
        fault(1);
        // Both paths are registered before either file moves; the recovery registers the old paths
        // again whatever `done` reached.
        c.Execute(modifyFile(p.database, p.dataLogical, p.newData()));
        done = 1;
        fault(2);
        c.Execute(modifyFile(p.database, p.logLogical, p.newLog()));
        done = 2;
        fault(3);
        MoveFileTo(p.oldData, p.newData());
        done = 3;
        fault(4);
        MoveFileTo(p.oldLog, p.newLog());
        done = 4;
        fault(5);
        c.Execute(QStringLiteral("ALTER DATABASE ") + p.database + QStringLiteral(" SET ONLINE"));
        const Where w = where(c, p);
        // The paths are compared exactly, case included, with the plan's. Any difference is thrown
        // as an Error and handled by the same recovery as a failed step.
        if (w.state != QLatin1String("ONLINE") || w.data != p.newData() || w.log != p.newLog())
            throw Error(QStringLiteral("the server reports %1 %2 on %3 and %4").arg(p.database, w.state, w.data, w.log));
    } catch (const Error& e) {
        QString what = QStringLiteral("The move of %1 stopped: %2").arg(p.database, e.description());
        try {
            std::unique_ptr<db::Connection> fresh;
            db::Connection* on = &c;
            try {
                // The form's connection may be the one that broke. When even USE master fails on
                // it, a new connection from connectServer carries out the recovery.
                c.Execute(QStringLiteral("USE master"));
            } catch (const Error&) {
                fresh = connectServer();
                fresh->Execute(QStringLiteral("USE master"));
                on = fresh.get();
            }
            // Whatever state it is in, the database goes back on its old files.
            try {
                // This fails when the database is already offline, and the failure is ignored.
                on->Execute(QStringLiteral("ALTER DATABASE ") + p.database + QStringLiteral(" SET OFFLINE WITH ROLLBACK IMMEDIATE "));
            } catch (const Error&) {
            }
            // Besides the counter, a file found only at its new path is moved back too, which
            // covers a move that finished but threw before the counter advanced. The log goes back
            // before the data, the reverse of the move.
            if (done >= 4 || (!QFileInfo::exists(p.oldLog) && QFileInfo::exists(p.newLog())))
                MoveFileTo(p.newLog(), p.oldLog);
            if (done >= 3 || (!QFileInfo::exists(p.oldData) && QFileInfo::exists(p.newData())))
                MoveFileTo(p.newData(), p.oldData);
            on->Execute(modifyFile(p.database, p.dataLogical, p.oldData));
            on->Execute(modifyFile(p.database, p.logLogical, p.oldLog));
            on->Execute(QStringLiteral("ALTER DATABASE ") + p.database + QStringLiteral(" SET ONLINE"));
            const Where w = where(*on, p);
            what += QStringLiteral("\r\nThe database %1 is %2 again on its old files %3 and %4; nothing was moved.")
                        .arg(p.database, w.state, w.data, w.log);
        } catch (const Error& u) {
            // The recovery itself failed. The message lists which of the four paths hold a file,
            // along with the statements to run by hand.
            QStringList present;
            for (const QString& f : {p.oldData, p.oldLog, p.newData(), p.newLog()})
                if (QFileInfo::exists(f))
                    present << f;
            what += QStringLiteral("\r\nPutting it back failed too: %1\r\nThe database %2 is offline; its files are "
                                   "now at: %3. To put it back by hand, move the files to %4 and %5, run %6 and %7, "
                                   "then ALTER DATABASE %2 SET ONLINE.")
                        .arg(u.description(), p.database, present.join(QStringLiteral(", ")), p.oldData, p.oldLog,
                            modifyFile(p.database, p.dataLogical, p.oldData),
                            modifyFile(p.database, p.logLogical, p.oldLog));
        }
        // Clears the status line in both outcomes before the combined Error goes up.
        r.status(QString());
        throw Error(what);
    }
}

} // namespace dbmaint::procedures
