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

// What the copy is copied into, as far as the copy's plan asks: whether it
// has a table, and a column of a table (both names compared as the server
// compares them).
class TargetSchema {
public:
    virtual ~TargetSchema() = default;
    virtual bool hasTable(const QString& table) const = 0;
    virtual bool hasColumn(const QString& table, const QString& column) const = 0;
};

// The target database's own catalogue, read through its connection.
class ConnectedSchema : public TargetSchema {
public:
    explicit ConnectedSchema(db::Connection& target)
        : target_(target)
    {
    }
    bool hasTable(const QString& table) const override;
    bool hasColumn(const QString& table, const QString& column) const override;

private:
    db::Connection& target_;
};

// How one live table is copied: the columns both have (except RECORDNO and
// ID, which the target numbers itself) in the live table's order, the live
// columns the target lacks, the order of the copy, or why it is skipped.
struct TablePlan {
    QString table;
    QStringList shared, dropped, numbered;
    QString order; // " Order by RecordNo" where both have it
    QString skipped; // why the table is not copied; empty when it is

    bool copied() const { return skipped.isEmpty(); }
};

// The base tables of the live database (`main` is connected to it), in name
// order or the server's.
QStringList liveTables(db::Connection& main, const QString& live, bool byName);
// The rows a live table holds now.
qint64 liveRows(db::Connection& main, const QString& live, const QString& table);
// The plan of one live table's copy into `target`.
TablePlan planTable(db::Connection& main, const QString& table, const TargetSchema& target);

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
