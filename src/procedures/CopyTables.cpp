/*
 * Copies the live database's tables into a target database. liveTables lists the live base tables
 * and liveRows counts each one, so copyTables knows the total row count before copying. planTable
 * then decides, for each table and through a TargetSchema, which columns are copied or why the
 * table is skipped. Each copied table is emptied in the target and refilled by one cross-database
 * INSERT ... SELECT on the main connection; the target connection is used only to read the
 * target's catalogue.
 */
#include "procedures/CopyTables.h"

#include "common/db/Recordset.h"
#include "common/db/SqlText.h"

namespace dbmaint::procedures {

namespace {

// Every value of the first column of a query, read whole so that no result
// set stays open while the copy's statements run on the same connection.
QStringList column(db::Connection& c, const QString& sql)
{
    QStringList out;
    db::Recordset rs;
    // A static, read-only cursor is used and every row is read before returning.
    rs.Open(sql, c, db::adOpenStatic, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext())
        out << rs.Fields(0).Value.toString();
    return out;
}

bool hasRow(db::Connection& c, const QString& sql)
{
    db::Recordset rs;
    rs.Open(sql, c);
    // Opens with the recordset's default options and only asks whether a first row exists.
    return !rs.Eof();
}

} // namespace

bool ConnectedSchema::hasTable(const QString& t) const
{
    // Any column row with this table name means the table exists; the view queried lists columns,
    // not tables.
    return hasRow(target_,
        QStringLiteral("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='") + db::sqlText(t)
            + QStringLiteral("'"));
}

bool ConnectedSchema::hasColumn(const QString& t, const QString& c) const
{
    return hasRow(target_,
        QStringLiteral("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='") + db::sqlText(t)
            + QStringLiteral("' and COLUMN_NAME='") + db::sqlText(c) + QStringLiteral("'"));
}

QStringList liveTables(db::Connection& main, const QString& live, bool byName)
{
    const QStringList tables = column(main,
        QStringLiteral("SELECT Table_name FROM information_schema.Tables WHERE Table_Type='BASE TABLE'  and "
                       "TABLE_CATALOG='")
            + db::sqlText(live) + (byName ? QStringLiteral("' Order By Table_name") : QStringLiteral("'")));
    // Every name is checked before any is used, since each is later spliced bare into statements;
    // one refused name fails the whole list.
    for (const QString& t : tables)
        db::requirePlainIdentifier(t);
    return tables;
}

qint64 liveRows(db::Connection& main, const QString& live, const QString& table)
{
    db::requirePlainIdentifier(live);
    db::requirePlainIdentifier(table);
    const QStringList n
        = column(main, QStringLiteral("SELECT count(*) FROM ") + live + QStringLiteral(".dbo.") + table);
    // An empty result counts as 0 rows.
    return n.isEmpty() ? 0 : n.front().toLongLong();
}

TablePlan planTable(db::Connection& main, const QString& t, const TargetSchema& target)
{
    TablePlan plan;
    plan.table = t;
    // The column names come from the main connection's catalogue in ordinal order, so shared keeps
    // the live table's column order.
    for (const QString& c : column(main,
             QStringLiteral("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS  WHERE TABLE_NAME = '") + db::sqlText(t)
                 + QStringLiteral("' ORDER BY ORDINAL_POSITION"))) {
        // For a table the target lacks, every column fails this test and lands in dropped, yet the
        // skip reason below still names the missing table, because that check comes first.
        if (!target.hasColumn(t, c)) {
            plan.dropped << c; // the new schema has no such column
            continue;
        }
        const QString upper = c.toUpper();
        // order is set only for a RECORDNO the target also has, since the dropped check runs
        // before this one.
        if (upper == QLatin1String("RECORDNO"))
            plan.order = QStringLiteral(" Order by RecordNo");
        // RECORDNO and ID are left to the target's own numbering; every other column is checked
        // because it is joined unquoted into the column list.
        if (upper != QLatin1String("RECORDNO") && upper != QLatin1String("ID")) {
            db::requirePlainIdentifier(c);
            plan.shared << c;
        } else {
            plan.numbered << c;
        }
    }
    // Skip reasons are checked in order: dtproperties first, then a missing table, then no shared
    // column.
    if (t == QLatin1String("dtproperties"))
        plan.skipped = QStringLiteral("a designer table, never copied");
    else if (!target.hasTable(t))
        plan.skipped = QStringLiteral("the new schema has no such table");
    else if (plan.shared.isEmpty())
        plan.skipped = QStringLiteral("it shares no column with the new table but RECORDNO or ID");
    return plan;
}

CopyResult copyTables(
    db::Connection& main, db::Connection& target, const QString& liveName, const CopyVariant& v, Reporter& r)
{
    const QString live = liveName.trimmed();
    // Both database names are checked because they appear bare in the three-part names of the
    // statements.
    db::requirePlainIdentifier(live);
    db::requirePlainIdentifier(v.target);
    if (v.installTexts) {
        r.status(QStringLiteral("Processing..."));
        r.log(QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Processing...Tables")));
    } else {
        r.status(QStringLiteral("Processing..."));
    }
    const QStringList tables = liveTables(main, live, v.tablesByName);

    // What each table holds now, for the progress of the whole copy.
    QList<qint64> counts;
    qint64 total = 0;
    // All counts are gathered before copying, so the progress total stays fixed during the copy.
    for (const QString& t : tables) {
        counts << liveRows(main, live, t);
        total += counts.back();
    }
    r.progress(0, total);

    const ConnectedSchema schema(target);
    CopyResult result;
    qint64 done = 0;
    for (int i = 0; i < tables.size(); ++i) {
        const QString& t = tables[i];
        if (v.installTexts) {
            r.status(QStringLiteral("Processing Table ..") + t);
            r.log(stampedLine(QStringLiteral(" Processing Tables...  ") + t));
        } else {
            r.step(QStringLiteral("Table    ") + t);
        }
        // Pending events are let run once per table, before that table's plan and copy.
        r.letEventsRun();
        const TablePlan plan = planTable(main, t, schema);
        if (!plan.copied()) {
            result.skipped << t + QStringLiteral(": ") + plan.skipped;
            r.log(stampedLine(QStringLiteral(" Skipped ") + t + QStringLiteral(": ") + plan.skipped));
        } else {
            const QString list = plan.shared.join(u',');
            // The target's rows are deleted first, so the insert refills the table instead of
            // adding to it. Both statements run on the main connection and use the target's
            // three-part name.
            main.Execute(QStringLiteral("Delete FROM ") + v.target + QStringLiteral(".dbo.") + t);
            const long rows = main.Execute(QStringLiteral("INSERT INTO ") + v.target + QStringLiteral(".dbo.") + t
                + QStringLiteral("(") + list + QStringLiteral(")") + QStringLiteral("Select ") + list
                + QStringLiteral(" From ") + live + QStringLiteral(".dbo.") + t + plan.order);
            ++result.copied;
            // A negative count from Execute adds 0.
            result.rows += std::max(0L, rows);
            r.log(stampedLine(QStringLiteral(" Copied %1 rows of %2").arg(std::max(0L, rows)).arg(t)));
        }
        // Progress advances by the table's live count even when the table was skipped, so it ends
        // at the total; tables of 10, 0 and 5 rows show 10, 10 and 15 of 15.
        done += counts[i];
        r.progress(done, total);
    }
    return result;
}

} // namespace dbmaint::procedures
