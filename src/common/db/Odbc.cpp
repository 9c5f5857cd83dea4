#include "common/db/Odbc.h"

#include <mutex>

namespace dbmaint::db {

DbError::DbError(QString sqlState, int nativeError, QString message)
    : std::runtime_error(message.toStdString())
    , sqlState_(std::move(sqlState))
    , nativeError_(nativeError)
    , message_(std::move(message))
{
}

namespace odbc {

void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what)
{
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[4096] = {};
    SQLSMALLINT length = 0;
    if (handle != SQL_NULL_HANDLE
        && SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof message, &length)))
        throw DbError(QString::fromLatin1(reinterpret_cast<const char*>(state)), int(native),
            QString::fromUtf8(reinterpret_cast<const char*>(message)));
    throw DbError(QStringLiteral("HY000"), 0,
        QStringLiteral("%1 failed (return code %2) with no diagnostic").arg(QLatin1String(what)).arg(rc));
}

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent)
    : type_(type)
{
    const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
    if (!SQL_SUCCEEDED(rc)) {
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
