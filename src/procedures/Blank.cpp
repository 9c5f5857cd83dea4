/*
 * Empties a database and seeds it. The base tables are listed first, each is truncated in name
 * order, and then the seed rows are inserted. A failure while emptying throws an Error that says
 * how far the blank got and points to the backup file.
 */
#include "procedures/Blank.h"

#include "common/Error.h"
#include "common/db/Recordset.h"
#include "common/db/SqlText.h"

namespace dbmaint::procedures {

QString initialAdminPassword()
{
    return QStringLiteral(DBMAINT_ADMIN_PASSWORD);
}

void blankDatabase(db::Connection& c, const QString& database, const QString& backupFile, Reporter& r)
{
    QStringList tables;
    {
        // Leaving this scope closes the recordset before any truncation runs on the same
        // connection.
        db::Recordset rs;
        rs.Open(QStringLiteral("SELECT TABLE_NAME From INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND "
                               "TABLE_CATALOG='")
                + db::sqlText(database.trimmed()) + QStringLiteral("' order by TABLE_NAME"),
            c, db::adOpenStatic, db::adLockReadOnly);
        for (; !rs.Eof(); rs.MoveNext())
            tables << rs.Fields(0).Value.toString();
    }
    QStringList emptied;
    for (const QString& t : tables) {
        r.step(t);
        try {
            // The name is spliced unquoted into Truncate, so it is checked first; a refused name
            // fails inside the try and gets the same message as a failed truncation.
            db::requirePlainIdentifier(t);
            c.Execute(QStringLiteral("Truncate Table ") + t);
        } catch (const Error& e) {
            throw Error(QStringLiteral("The table %1 cannot be emptied: %2\r\nThe blank stopped there%3. The backup %4 "
                                       "holds the data as it was before the blank: restore it to undo.")
                            .arg(t, e.description(),
                                emptied.isEmpty()
                                    ? QStringLiteral(" before any table was emptied")
                                    : QStringLiteral("; these tables are empty now: ") + emptied.join(QStringLiteral(", ")),
                                backupFile));
        }
        // A table is added only after it is truncated, so the message lists exactly the tables
        // emptied before the failing one.
        emptied << t;
    }
    // The seed inserts run only after every table is emptied. An error here is not caught, so it
    // propagates as it is, after the inserts already run.
    for (const QString& sql :
        {QStringLiteral("Insert into ACGroups (GroupCode,GroupTitle) values ('T','TRADING ACCOUNT')"),
            QStringLiteral("Insert into ACGroups (GroupCode,GroupTitle) values ('P','PROFIT & LOSS ACCOUNT')"),
            QStringLiteral("Insert into ACGroups (GroupCode,GroupTitle) values ('B','BALANCE SHEET ITEMS')"),
            QStringLiteral("Insert into ACGroups (GroupCode,GroupTitle) values ('J','JOURNAL BOOK')"),
            QStringLiteral("Insert into userdetails (UserName , UserPass, UserType) values ('Admin','")
                + db::sqlText(initialAdminPassword()) + QStringLiteral("','ADMIN')"),
            QStringLiteral("Insert into GlobalSetting (CashAc) values ('')")})
        c.Execute(sql);
    // An empty step is reported once the seeds are written.
    r.step(QString());
}

} // namespace dbmaint::procedures
