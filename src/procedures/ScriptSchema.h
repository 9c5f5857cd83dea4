#pragma once

#include "procedures/CopyTables.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace dbmaint::procedures {

// The tables a table script makes, read from its text without a server:
// CREATE TABLE with its columns, ALTER TABLE ... ADD columns, ALTER TABLE
// ... DROP COLUMN and DROP TABLE, in the order the batches come. Names are
// compared without case, as the server compares them; temporary tables (#)
// are not the database's.
class ScriptSchema : public TargetSchema {
public:
    // Reads one batch of the script.
    void read(const QString& batch);

    bool hasTable(const QString& table) const override;
    bool hasColumn(const QString& table, const QString& column) const override;
    // The tables in the order the script makes them, as it spells them.
    QStringList tables() const;
    QStringList columns(const QString& table) const;

private:
    struct Table {
        QString name;
        QStringList columns;
    };
    QHash<QString, Table> tables_; // by case-folded name
    QStringList order_; // case-folded names
};

} // namespace dbmaint::procedures
