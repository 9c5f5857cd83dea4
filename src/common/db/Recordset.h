#pragma once

#include "common/db/Connection.h"

#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

namespace dbmaint::db {

class Statement;

enum CursorType { adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
enum LockType { adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3, adLockBatchOptimistic = 4 };

// One column of the current row. Value: null, qlonglong (integers), double,
// QString (text, and decimals as exact text), QDateTime (the server's wall-clock
// value as local time; in UTC when the local time zone skips it), QByteArray.
struct Field {
    QString Name;
    QVariant Value;
};

// The rows of a query, read forward one at a time, shaped like ADO's. Every
// cursor and lock kind is accepted; a forward-only reader serves them all.
class Recordset {
public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Runs `source` on the connection and stands on its first row. Results
    // before the first result set (row counts) are passed over.
    void Open(const QString& source, Connection& connection, CursorType cursor = adOpenForwardOnly,
        LockType lock = adLockReadOnly);
    // ADO's EOF: past the last row (EOF itself is a C macro).
    bool Eof() const { return eof_; }
    const Field& Fields(int index) const;
    const Field& Fields(const QString& name) const;
    int FieldCount() const { return int(fields_.size()); }
    // A column's name, also when there is no current row.
    QString FieldName(int index) const { return index >= 0 && index < fields_.size() ? fields_[index].Name : QString(); }
    void MoveNext();
    int State() const { return stmt_ ? adStateOpen : adStateClosed; }
    void Close();

private:
    void fetch();
    std::unique_ptr<Statement> stmt_;
    QVector<Field> fields_;
    QVector<short> types_;
    bool eof_ = true;
};

} // namespace dbmaint::db
