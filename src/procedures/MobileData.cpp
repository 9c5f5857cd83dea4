/*
 * Works on the customer and mobile databases through plain SQL. It reads the work years, stamps
 * the mobile data status, and deletes every row outside one work year from the tables that have a
 * WORKYEAR column. It also backs the mobile database up to a file. firstColumn is the shared
 * reader behind the list queries.
 */
#include "procedures/MobileData.h"

#include "common/db/Recordset.h"
#include "common/db/SqlText.h"
#include "common/files/FileError.h"

#include <QFile>
#include <QLocale>

namespace dbmaint::procedures {

namespace {
// Reads a static, read-only recordset and returns each row's first field as text, in the server's
// order; a query with no rows gives an empty list.
QStringList firstColumn(db::Connection& c, const QString& sql)
{
    QStringList out;
    db::Recordset rs;
    rs.Open(sql, c, db::adOpenStatic, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext())
        out << rs.Fields(0).Value.toString();
    return out;
}
} // namespace

QStringList workYearsByDate(db::Connection& c)
{
    QStringList years;
    // The query is distinct on pairs, so a year with several ToDates comes back several times.
    // Keeping only its first sighting leaves it at its latest ToDate: rows for 2023, 2023, 2022
    // give 2023, 2022.
    for (const QString& y : firstColumn(c, QStringLiteral("SELECT DISTINCT Workyear,ToDate from Settings Order By ToDate DESC")))
        if (!years.contains(y))
            years << y;
    return years;
}

void markCloudStatus(db::Connection& mobile, const QDateTime& at)
{
    // There is no WHERE, so every row of the mobile Settings gets the status; the C locale keeps
    // the month abbreviation in English.
    mobile.Execute(QStringLiteral("Update Settings SET DataStatus='Cloud - ")
        + QLocale::c().toString(at, QStringLiteral("dd MMM HH:mm")) + QStringLiteral("'"));
}

QStringList cutToWorkYear(db::Connection& mobile, const QString& workYear, const QDateTime& at)
{
    const QString holding = QStringLiteral("Temp") + at.toString(QStringLiteral("HHmmss"));
    // The holding table is made in the mobile database, so that is where it is looked for.
    mobile.Execute(QStringLiteral("IF  OBJECT_ID('") + holding + QStringLiteral("') IS NOT NULL Drop TABLE ") + holding);
    mobile.Execute(QStringLiteral("Select TABLE_NAME into ") + holding
        + QStringLiteral(" From INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='MobileApp' and COLUMN_NAME='WORKYEAR'"));
    const QStringList tables = firstColumn(mobile, QStringLiteral("SELECT * FROM ") + holding);
    for (const QString& t : tables) {
        db::requirePlainIdentifier(t);
        mobile.Execute(QStringLiteral("DELETE from ") + t + QStringLiteral(" Where Workyear<>'")
            + db::sqlText(workYear.trimmed()) + QStringLiteral("'"));
    }
    return tables;
}

void backupMobileDatabase(db::Connection& mobile, const QString& file)
{
    const QString partial = file + QStringLiteral(".part");
    // BACKUP TO DISK appends a backup set to an existing file, so a leftover part file is removed
    // and the file holds this backup alone.
    QFile::remove(partial);
    try {
        mobile.Execute(QStringLiteral("BACKUP DATABASE MobileApp TO  DISK = '") + db::sqlText(partial)
            + QStringLiteral("' WITH NOFORMAT"));
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    // QFile::rename does not replace an existing file, so the previous backup is removed first.
    QFile::remove(file);
    if (!QFile::rename(partial, file))
        throw files::FileError(QStringLiteral("Cannot put the backup in place as %1").arg(file));
}

} // namespace dbmaint::procedures
