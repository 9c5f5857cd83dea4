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
    rs.Open(sql, c, db::adOpenStatic, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext())
        out << rs.Fields(0).Value.toString();
    return out;
}

bool hasRow(db::Connection& c, const QString& sql)
{
    db::Recordset rs;
    rs.Open(sql, c);
    return !rs.Eof();
}

} // namespace

CopyResult copyTables(
    db::Connection& main, db::Connection& target, const QString& liveName, const CopyVariant& v, Reporter& r)
{
    const QString live = liveName.trimmed();
    db::requirePlainIdentifier(live);
    db::requirePlainIdentifier(v.target);
    if (v.installTexts) {
        r.status(QStringLiteral("Processing..."));
        r.log(QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Processing...Tables")));
    } else {
        r.status(QStringLiteral("Processing..."));
    }
    const QStringList tables = column(main,
        QStringLiteral("SELECT Table_name FROM information_schema.Tables WHERE Table_Type='BASE TABLE'  and "
                       "TABLE_CATALOG='")
            + db::sqlText(live) + (v.tablesByName ? QStringLiteral("' Order By Table_name") : QStringLiteral("'")));

    // What each table holds now, for the progress of the whole copy.
    QList<qint64> counts;
    qint64 total = 0;
    for (const QString& t : tables) {
        db::requirePlainIdentifier(t);
        const QStringList n
            = column(main, QStringLiteral("SELECT count(*) FROM ") + live + QStringLiteral(".dbo.") + t);
        counts << (n.isEmpty() ? 0 : n.front().toLongLong());
        total += counts.back();
    }
    r.progress(0, total);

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
        r.letEventsRun();
        const auto skip = [&](const QString& why) {
            result.skipped << t + QStringLiteral(": ") + why;
            r.log(stampedLine(QStringLiteral(" Skipped ") + t + QStringLiteral(": ") + why));
        };
        QStringList shared;
        QString order;
        for (const QString& c : column(main,
                 QStringLiteral("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS  WHERE TABLE_NAME = '")
                     + db::sqlText(t) + QStringLiteral("' ORDER BY ORDINAL_POSITION"))) {
            if (!hasRow(target,
                    QStringLiteral("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='")
                        + db::sqlText(t) + QStringLiteral("' and COLUMN_NAME='") + db::sqlText(c)
                        + QStringLiteral("'")))
                continue; // the new schema has no such column
            const QString upper = c.toUpper();
            if (upper == QLatin1String("RECORDNO"))
                order = QStringLiteral(" Order by RecordNo");
            if (upper != QLatin1String("RECORDNO") && upper != QLatin1String("ID")) {
                db::requirePlainIdentifier(c);
                shared << c;
            }
        }
        if (t == QLatin1String("dtproperties")) {
            skip(QStringLiteral("a designer table, never copied"));
        } else if (!hasRow(target,
                       QStringLiteral("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='")
                           + db::sqlText(t) + QStringLiteral("'"))) {
            skip(QStringLiteral("the new schema has no such table"));
        } else if (shared.isEmpty()) {
            skip(QStringLiteral("it shares no column with the new table but RECORDNO or ID"));
        } else {
            const QString list = shared.join(u',');
            main.Execute(QStringLiteral("Delete FROM ") + v.target + QStringLiteral(".dbo.") + t);
            const long rows = main.Execute(QStringLiteral("INSERT INTO ") + v.target + QStringLiteral(".dbo.") + t
                + QStringLiteral("(") + list + QStringLiteral(")") + QStringLiteral("Select ") + list
                + QStringLiteral(" From ") + live + QStringLiteral(".dbo.") + t + order);
            ++result.copied;
            result.rows += std::max(0L, rows);
            r.log(stampedLine(QStringLiteral(" Copied %1 rows of %2").arg(std::max(0L, rows)).arg(t)));
        }
        done += counts[i];
        r.progress(done, total);
    }
    return result;
}

} // namespace dbmaint::procedures
