/*
 * Lists the companies and work years of the Settings table, and deletes one company's work year
 * across every table of a database. removeWorkYear first counts the Settings rows for the year and
 * for the company. It then rebuilds a global temporary table that marks which catalogue tables
 * carry COID and WorkYear columns. From that table it picks up to three sets of tables in turn,
 * deletes from each with a matching WHERE clause, and records each table's affected rows.
 */
#include "procedures/RemoveYear.h"

#include "common/db/Recordset.h"
#include "common/db/SqlText.h"

namespace dbmaint::procedures {

namespace {

// Text of the first field of each row; empty when the query yields no rows.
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

QStringList companies(db::Connection& c)
{
    return firstColumn(c, QStringLiteral("SELECT DISTINCT Coid from settings"));
}

QStringList workYears(db::Connection& c, const QString& company)
{
    return firstColumn(
        c, QStringLiteral("SELECT DISTINCT Workyear from settings where COID='") + db::sqlText(company) + QStringLiteral("'"));
}

YearRemoval removeWorkYear(
    db::Connection& c, const QString& database, const QString& companyText, const QString& yearText, Reporter& r)
{
    // The trimmed, quoted forms feed the deletes; the two counts below use the untrimmed text.
    const QString C = db::sqlText(companyText.trimmed()), Y = db::sqlText(yearText.trimmed());
    const QString catalog = db::sqlText(database);
    // A query that yields no row reads as 0.
    const auto count = [&](const QString& sql) {
        const QStringList v = firstColumn(c, sql);
        return v.isEmpty() ? 0LL : v.front().toLongLong();
    };
    // Both counts are taken before anything is deleted.
    const qint64 yearCount = count(QStringLiteral("Select isnull(Count(*),0) from Settings where workyear='")
        + db::sqlText(yearText) + QStringLiteral("'"));
    const qint64 companyCount = count(QStringLiteral("Select isnull(Count(*),0) from Settings where COID='")
        + db::sqlText(companyText) + QStringLiteral("'"));
    const QString work = QStringLiteral("##TempRemYear");
    // The work table is global (##), so one left by an earlier run is dropped first.
    c.Execute(QStringLiteral("IF  OBJECT_ID('tempdb..") + work + QStringLiteral("') IS NOT NULL Drop TABLE ") + work);
    c.Execute(QStringLiteral("Select Distinct TABLE_NAME into ") + work
        + QStringLiteral(" From INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='") + catalog + QStringLiteral("'"));
    // Both flags default to 'N', so only the two updates below can mark a table.
    c.Execute(QStringLiteral("ALTER TABLE ") + work
        + QStringLiteral(" ADD [COID] [nvarchar](1) NOT NULL DEFAULT (('N')),[WORKYEAR] [nvarchar](1) NOT NULL DEFAULT (('N'))"));
    c.Execute(QStringLiteral("UPDATE ") + work
        + QStringLiteral(" SET COID='Y' where Table_Name IN (Select TABLE_NAME From INFORMATION_SCHEMA.Columns Where "
                         "TABLE_CATALOG='")
        + catalog + QStringLiteral("' and COLUMN_NAME='COID')"));
    c.Execute(QStringLiteral("UPDATE ") + work
        + QStringLiteral(" SET WorkYear='Y' where Table_Name IN (Select TABLE_NAME From INFORMATION_SCHEMA.Columns "
                         "Where TABLE_CATALOG='")
        + catalog + QStringLiteral("' and COLUMN_NAME='WorkYear')"));

    YearRemoval out;
    const auto deleteFrom = [&](const QString& select, const QString& where) {
        // The list is read whole: the deletes run on the same connection.
        for (const QString& t : firstColumn(c, select)) {
            r.step(t);
            r.letEventsRun();
            db::requirePlainIdentifier(t);
            // A negative affected-row count is recorded as 0.
            out.deleted.append({t, std::max(0L, c.Execute(QStringLiteral("DELETE from ") + t + where))});
        }
    };
    // Tables with both columns lose only this company's rows for this year.
    deleteFrom(QStringLiteral("SELECT TABLE_NAME from ") + work + QStringLiteral(" Where COID='Y' and Workyear='Y' order BY TABLE_NAME"),
        QStringLiteral(" WHERE  COID='") + C + QStringLiteral("' and Workyear='") + Y + QStringLiteral("'"));
    // A year count of 1 means this is the only Settings row with that year, so tables with
    // WorkYear but no COID lose that year's rows too; with 2 or more they are kept.
    if (yearCount == 1)
        deleteFrom(QStringLiteral("SELECT TABLE_NAME from ") + work + QStringLiteral(" Where COID='N' and Workyear='Y'"),
            QStringLiteral(" WHERE  Workyear='") + Y + QStringLiteral("'"));
    // Likewise, a company count of 1 clears the company from tables that have COID but no
    // WorkYear.
    if (companyCount == 1)
        deleteFrom(QStringLiteral("SELECT TABLE_NAME from ") + work + QStringLiteral(" Where COID='Y' and Workyear='N'"),
            QStringLiteral(" WHERE COID='") + C + QStringLiteral("'"));
    return out;
}

} // namespace dbmaint::procedures
