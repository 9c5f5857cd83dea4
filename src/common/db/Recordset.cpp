#include "common/db/Recordset.h"

#include "common/db/Statement.h"

#include <QDateTime>

namespace dbmaint::db {

namespace {

// A server's datetime is a wall-clock value with no time zone; it is read as local time. A
// value the local time zone skips (the hour its clocks go forward) is no local time at all, and
// would be lost (an invalid date-time, or one moved on by the gap): it keeps its wall-clock
// value as a UTC date-time instead, so that its date, time and text stay what the server holds.
QDateTime wallClock(const SQL_TIMESTAMP_STRUCT& ts)
{
    const QDate date(ts.year, ts.month, ts.day);
    const QTime time(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000));
    const QDateTime local(date, time);
    if (local.isValid() && local.date() == date && local.time() == time)
        return local;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

Recordset::Recordset() = default;

Recordset::~Recordset()
{
    Close();
}

void Recordset::Open(const QString& source, Connection& connection, CursorType, LockType)
{
    Close();
    auto stmt = std::make_unique<Statement>(connection);
    stmt->execute(source);
    // Row counts before the first result set are passed over.
    const SQLSMALLINT columns = stmt->toFirstResultSet() ? stmt->columns() : 0;
    fields_.clear();
    types_.clear();
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLCHAR name[512] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        stmt->check(SQLDescribeCol(
                        stmt->handle(), SQLUSMALLINT(c), name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
            "SQLDescribeCol");
        fields_.append({QString::fromUtf8(reinterpret_cast<const char*>(name)), {}});
        types_.append(type);
    }
    stmt_ = std::move(stmt);
    eof_ = columns == 0;
    if (!eof_)
        fetch();
}

void Recordset::fetch()
{
    if (!stmt_->fetch()) {
        eof_ = true;
        return;
    }
    for (int c = 0; c < fields_.size(); ++c) {
        const SQLUSMALLINT column = SQLUSMALLINT(c + 1);
        SQLLEN indicator = 0;
        QVariant& value = fields_[c].Value;
        // A fixed-size value; false when the cell is NULL.
        const auto read = [&](SQLSMALLINT cType, void* target, SQLLEN size) {
            stmt_->check(SQLGetData(stmt_->handle(), column, cType, target, size, &indicator), "SQLGetData");
            return indicator != SQL_NULL_DATA;
        };
        switch (types_[c]) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIT:
        case SQL_BIGINT: {
            SQLBIGINT v = 0;
            value = read(SQL_C_SBIGINT, &v, sizeof v) ? QVariant(qlonglong(v)) : QVariant();
            break;
        }
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_REAL: {
            SQLDOUBLE v = 0;
            value = read(SQL_C_DOUBLE, &v, sizeof v) ? QVariant(double(v)) : QVariant();
            break;
        }
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_DATE: {
            SQL_TIMESTAMP_STRUCT ts{};
            value = read(SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts) ? QVariant(wallClock(ts)) : QVariant();
            break;
        }
        default: {
            // Text (and exact decimals as text) or bytes, read in pieces.
            const bool binary = types_[c] == SQL_BINARY || types_[c] == SQL_VARBINARY || types_[c] == SQL_LONGVARBINARY;
            QByteArray bytes;
            char buffer[8192];
            for (;;) {
                const SQLRETURN r = SQLGetData(
                    stmt_->handle(), column, binary ? SQL_C_BINARY : SQL_C_CHAR, buffer, sizeof buffer, &indicator);
                if (r == SQL_NO_DATA)
                    break;
                stmt_->check(r, "SQLGetData");
                if (indicator == SQL_NULL_DATA)
                    break;
                const SQLLEN room = binary ? SQLLEN(sizeof buffer) : SQLLEN(sizeof buffer) - 1;
                const bool more = r == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room);
                bytes.append(buffer, more ? room : indicator);
                if (!more)
                    break;
            }
            if (indicator == SQL_NULL_DATA)
                value = QVariant();
            else
                value = binary ? QVariant(bytes) : QVariant(QString::fromUtf8(bytes));
            break;
        }
        }
    }
}

const Field& Recordset::Fields(int index) const
{
    if (eof_ && stmt_)
        throw DbError(QStringLiteral("HY000"), 3021,
            QStringLiteral("Either BOF or EOF is True, or the current record has been deleted. Requested "
                           "operation requires a current record."));
    if (index < 0 || index >= fields_.size())
        throw DbError(QStringLiteral("HY000"), 3265,
            QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                           "ordinal."));
    return fields_[index];
}

const Field& Recordset::Fields(const QString& name) const
{
    for (int i = 0; i < fields_.size(); ++i)
        if (fields_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return Fields(i);
    return Fields(-1);
}

void Recordset::MoveNext()
{
    if (!stmt_ || eof_)
        throw DbError(QStringLiteral("HY000"), 3021,
            QStringLiteral("Either BOF or EOF is True, or the current record has been deleted. Requested "
                           "operation requires a current record."));
    fetch();
}

void Recordset::Close()
{
    if (stmt_)
        stmt_->closeCursor();
    stmt_.reset();
    fields_.clear();
    types_.clear();
    eof_ = true;
}

} // namespace dbmaint::db
