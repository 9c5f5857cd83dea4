/*
 * Builds and checks a database backup. sub_Backup names a file from the folder, the database and
 * the current moment, sends the BACKUP statement and returns what it issued. sub_VerifyBackup
 * later compares the server's newest full backup with that database and issued-at time.
 * spaceProblem is a separate check of free space before a backup.
 */
#include "procedures/Backup.h"

#include "common/db/Recordset.h"
#include "common/db/SqlText.h"
#include "common/platform/Clock.h"

namespace dbmaint::procedures {

QString backupFileName(const QString& folder, const QString& database, const QDateTime& at)
{
    // The folder is joined as given, so it must end with a separator; the stamp adds 14 digits and
    // no extension.
    return folder + database + at.toString(QStringLiteral("ddMMyyyyHHmmss"));
}

QString backupStatement(const QString& database, const QString& fileName)
{
    // The file name goes through sqlText inside the quotes, while the database name goes in bare,
    // which is why sub_Backup checks that name first.
    return QStringLiteral("BACKUP DATABASE ") + database + QStringLiteral(" TO  DISK = '") + db::sqlText(fileName)
        + QStringLiteral("' WITH NOFORMAT");
}

BackupIssued sub_Backup(
    db::Connection& connection, const QString& folder, const QString& fileDatabase, const QString& statementDatabase)
{
    db::requirePlainIdentifier(statementDatabase);
    BackupIssued issued;
    const QDateTime now = platform::now();
    issued.fileName = backupFileName(folder, fileDatabase, now);
    issued.statement = backupStatement(statementDatabase, issued.fileName);
    issued.issuedAt = now;
    // Milliseconds are dropped so that issuedAt holds whole seconds; it is taken before the
    // statement is sent.
    issued.issuedAt.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    connection.Execute(issued.statement);
    return issued;
}

QString recentBackupsQuery()
{
    return QStringLiteral("SELECT database_name, backup_start_date, type From msdb.dbo.backupset")
        + QStringLiteral(" WHERE backup_start_date BETWEEN DATEADD(hh, -24, GETDATE()) AND GETDATE() AND Type = "
                         "'D' ORDER BY backup_set_id DESC");
}

qint64 minuteBoundaries(const QDateTime& from, const QDateTime& to)
{
    const auto minutes = [](const QDateTime& t) {
        // Whole seconds, then whole minutes since an epoch of the local clock.
        const QDateTime s(t.date(), QTime(t.time().hour(), t.time().minute(), 0));
        // Any fixed epoch works, since only the difference of two counts is used. Seconds are cut
        // first, so 10:59:58 to 11:00:01 counts 1 although only 3 seconds pass, and 10:00:00 to
        // 10:00:59 counts 0.
        return QDateTime(QDate(2000, 1, 1), QTime(0, 0)).secsTo(s) / 60;
    };
    return minutes(to) - minutes(from);
}

bool sub_VerifyBackup(db::Connection& connection, const QString& expectedDatabase, const QDateTime& issuedAt)
{
    db::Recordset rs;
    rs.Open(recentBackupsQuery(), connection, db::adOpenForwardOnly, db::adLockReadOnly);
    // Only the newest row counts; with none, reading it is the error.
    const QDateTime started = rs.Fields(1).Value.toDateTime();
    const QString database = rs.Fields(0).Value.toString();
    // Both names are uppercased, so case does not matter. A start later than issuedAt gives a
    // negative count, which also passes the under-20 test.
    return database.toUpper() == expectedDatabase.toUpper() && minuteBoundaries(started, issuedAt) < 20;
}

std::optional<QString> spaceProblem(
    const QString& folder, qint64 availableBytes, const QString& dataFile, qint64 dataFileBytes)
{
    // A negative available size or a non-positive data file size gives no message, just as a fit
    // does.
    if (availableBytes < 0 || dataFileBytes <= 0 || availableBytes >= dataFileBytes)
        return std::nullopt;
    // Sizes are shown in MB with one decimal: 3145728 bytes shows as "3.0".
    const auto mb = [](qint64 b) { return QString::number(double(b) / (1024.0 * 1024.0), 'f', 1); };
    return QStringLiteral("Not enough free space for the backup: %1 has %2 MB free, and the data file %3 is %4 MB.")
        .arg(folder, mb(availableBytes), dataFile, mb(dataFileBytes));
}

} // namespace dbmaint::procedures
