#pragma once

// RAII over the ODBC C API (unixODBC), shared by the connection, recordset and
// command classes. Not for forms.
#include "common/db/DbError.h"

#include <sql.h>
#include <sqlext.h>

#include <memory>

namespace dbmaint::db::odbc {

// Throws DbError from the handle's first diagnostic record when rc failed.
void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what);

class Handle {
public:
    Handle(SQLSMALLINT type, SQLHANDLE parent);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT type() const { return type_; }

private:
    SQLSMALLINT type_;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The process's ODBC environment (ODBC 3), created on first use.
std::shared_ptr<Handle> environment();

} // namespace dbmaint::db::odbc
