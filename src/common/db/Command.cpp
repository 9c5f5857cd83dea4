/*
 * Runs a command through the ODBC statement wrapper with bound parameters. Each parameter gets its
 * own buffer: an SQLINTEGER for adInteger and UTF-8 bytes for any other type. Parameters are bound
 * in list order as numbers 1 to n. A stored procedure is called through the ODBC call escape with
 * one marker per parameter. After execution and draining, output and input-output parameters are
 * read back from their buffers into Value. Lookups by name ignore case.
 */
#include "common/db/Command.h"

#include "common/db/Statement.h"

#include <vector>

namespace dbmaint::db {

// Only builds the value. It is not added to the command's parameter list.
Parameter Command::CreateParameter(
    const QString& name, DataType type, ParameterDirection direction, int size, const QVariant& value) const
{
    return Parameter{name, type, direction, size, value};
}

// Returns the first match in list order. A missing name throws DbError 3265.
Parameter& Command::Parameters(const QString& name)
{
    for (Parameter& p : parameters_)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    throw DbError(QStringLiteral("HY000"), 3265,
        QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                       "ordinal."));
}

void Command::Execute()
{
    if (!ActiveConnection)
        throw DbError(QStringLiteral("08003"), 3709,
            QStringLiteral("The connection cannot be used to perform this operation. It is either closed "
                           "or invalid in this context."));
    Statement stmt(*ActiveConnection);
    // Buffers live until the outputs are read back.
    std::vector<SQLINTEGER> integers(std::size_t(parameters_.size()));
    std::vector<QByteArray> texts(std::size_t(parameters_.size()));
    std::vector<SQLLEN> indicators(std::size_t(parameters_.size()));
    // For example, "sp_x" with two parameters becomes "{call sp_x(?,?)}", and with none "{call
    // sp_x()}".
    QString call = Type == adCmdStoredProc ? QStringLiteral("{call %1(").arg(CommandText) : CommandText;
    for (int i = 0; i < parameters_.size(); ++i) {
        Parameter& p = parameters_[i];
        const auto k = std::size_t(i);
        const SQLSMALLINT io = p.Direction == adParamOutput ? SQL_PARAM_OUTPUT
            : p.Direction == adParamInputOutput             ? SQL_PARAM_INPUT_OUTPUT
                                                            : SQL_PARAM_INPUT;
        // A null input or input-output value is bound as SQL_NULL_DATA. A pure output starts with
        // no null mark.
        indicators[k] = p.Value.isNull() && io != SQL_PARAM_OUTPUT ? SQL_NULL_DATA : 0;
        if (p.Type == adInteger) {
            integers[k] = SQLINTEGER(p.Value.toLongLong());
            indicators[k] = indicators[k] == SQL_NULL_DATA ? SQL_NULL_DATA : SQLLEN(sizeof(SQLINTEGER));
            stmt.bindParameter(SQLUSMALLINT(i + 1), io, SQL_C_SLONG, SQL_INTEGER, 0, 0, &integers[k], 0, &indicators[k]);
        } else {
            const QByteArray value = p.Value.toString().toUtf8();
            // The buffer holds the larger of the declared size and the current value, plus one
            // zero byte. For example, Size 10 with "abc" gives 11 bytes; a 20-byte value with Size
            // 10 gives 21.
            const int capacity = std::max<int>(p.Size, int(value.size())) + 1;
            texts[k] = value;
            texts[k].resize(capacity);
            if (indicators[k] != SQL_NULL_DATA)
                indicators[k] = io == SQL_PARAM_OUTPUT ? 0 : SQLLEN(value.size());
            stmt.bindParameter(SQLUSMALLINT(i + 1), io, SQL_C_CHAR, SQL_VARCHAR, SQLULEN(std::max(p.Size, 1)), 0,
                texts[k].data(), SQLLEN(capacity), &indicators[k]);
        }
        if (Type == adCmdStoredProc)
            call += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
    }
    if (Type == adCmdStoredProc)
        call += QStringLiteral(")}");
    stmt.execute(call);
    // Results are drained before the outputs are read, since ODBC drivers can deliver output
    // parameters only after all result sets are consumed.
    stmt.drain();
    for (int i = 0; i < parameters_.size(); ++i) {
        Parameter& p = parameters_[i];
        const auto k = std::size_t(i);
        if (p.Direction == adParamInput)
            continue;
        if (indicators[k] == SQL_NULL_DATA)
            p.Value = QVariant();
        else if (p.Type == adInteger)
            p.Value = qlonglong(integers[k]);
        else
            p.Value = QString::fromUtf8(texts[k].constData(), qstrnlen(texts[k].constData(), texts[k].size()));
    }
}

} // namespace dbmaint::db
