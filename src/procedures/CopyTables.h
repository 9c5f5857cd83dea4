#pragma once

#include "common/db/Connection.h"
#include "procedures/Reporter.h"

#include <QString>
#include <QStringList>

namespace dbmaint::procedures {

// How one caller's copy of the data differs.
struct CopyVariant {
    QString target = QStringLiteral("ZephraMaster"); // the database copied into
    bool tablesByName = true; // the table list in name order (else the server's order)
    // The install's status line and log lines, or the labels of the other forms.
    bool installTexts = true;

    static CopyVariant install() { return {}; }
    static CopyVariant databaseUpdate() { return {QStringLiteral("ZephraMaster"), false, false}; }
    static CopyVariant mobile() { return {QStringLiteral("MobileApp"), false, false}; }
};

struct CopyResult {
    int copied = 0; // tables refilled
    QStringList skipped; // tables not copied, each with why
    qint64 rows = 0; // rows copied in all
};

// Copies every base table of the live database into the target database:
// for each table the target also has, the columns both have (except RECORDNO
// and ID, which the target numbers itself) in the live table's order, after
// the target's rows are deleted, in RecordNo order where the table has it.
// dtproperties, tables the target lacks and tables that share no column but
// RECORDNO/ID are skipped with a log line. `main` is on the live database,
// `target` on the target database. The progress is rows copied of rows to
// copy. Throws the first error (nothing after it is copied).
CopyResult copyTables(
    db::Connection& main, db::Connection& target, const QString& live, const CopyVariant& variant, Reporter& reporter);

} // namespace dbmaint::procedures
