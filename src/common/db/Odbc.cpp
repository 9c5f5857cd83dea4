/*
 * Builds DbError values from ODBC diagnostics and owns ODBC handles. check turns a failed return
 * code into a DbError holding the handle's diagnostic records. Handle frees its handle when it is
 * destroyed. environment hands out one shared ODBC 3 environment to the code that opens
 * connections.
 */
#include "common/db/Odbc.h"

#include <QStringList>

#include <mutex>

namespace dbmaint::db {

namespace {
QString joinedMessages(const QList<DiagnosticRecord>& records)
{
    QStringList lines;
    for (const DiagnosticRecord& r : records)
        lines << r.message;
    return lines.join(QStringLiteral("\r\n"));
}
} // namespace

DbError::DbError(QString sqlState, int nativeError, QString message)
    : DbError(QList<DiagnosticRecord>{{std::move(sqlState), nativeError, std::move(message)}})
{
}

// An empty list gets a placeholder HY000 record, so the accessors that read the first record
// always find one; the Error text is still built from the list as given, which is empty then.
DbError::DbError(QList<DiagnosticRecord> records)
    : Error(joinedMessages(records))
    , records_(records.isEmpty() ? QList<DiagnosticRecord>{{QStringLiteral("HY000"), 0, QString()}} : std::move(records))
{
}

QString DbError::description() const
{
    return joinedMessages(records_);
}

namespace odbc {

void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what)
{
    // SQL_NO_DATA counts as success, so a fetch past the end does not throw.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return;
    QList<DiagnosticRecord> records;
    // At most 64 records are read, stopping at the first one SQLGetDiagRec cannot return; a null
    // handle yields none and gets the generic message below.
    for (SQLSMALLINT i = 1; handle != SQL_NULL_HANDLE && i <= 64; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[4096] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, i, state, &native, message, sizeof message, &length)))
            break;
        records.append({QString::fromLatin1(reinterpret_cast<const char*>(state)), int(native),
            QString::fromUtf8(reinterpret_cast<const char*>(message))});
    }
    if (!records.isEmpty())
        throw DbError(records);
    throw DbError(QStringLiteral("HY000"), 0,
        QStringLiteral("%1 failed (return code %2) with no diagnostic").arg(QLatin1String(what)).arg(rc));
}

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent)
    : type_(type)
{
    const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
    if (!SQL_SUCCEEDED(rc)) {
        // A failed allocation leaves its diagnostics on the parent: the connection for a
        // statement, the environment otherwise.
        const SQLSMALLINT parentType = type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
        check(rc, parentType, parent, "SQLAllocHandle");
    }
}

Handle::~Handle()
{
    if (handle_ != SQL_NULL_HANDLE)
        SQLFreeHandle(type_, handle_);
}

std::shared_ptr<Handle> environment()
{
    static std::mutex mutex;
    // The environment is held weakly: it lives while any holder keeps it and is freed with the
    // last one, after which the next call makes a new one.
    static std::weak_ptr<Handle> shared;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto env = shared.lock())
        return env;
    auto env = std::make_shared<Handle>(SQL_HANDLE_ENV, static_cast<SQLHANDLE>(nullptr));
    check(SQLSetEnvAttr(env->get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, env->get(), "SQLSetEnvAttr");
    shared = env;
    return env;
}

} // namespace odbc
} // namespace dbmaint::db
