/*
 * Wraps one ODBC statement handle allocated on a Connection. Text is either run at once with
 * execute(), or prepared once and run with run() after parameters are bound. Results are then
 * walked with columns(), fetch(), nextResult(), drain() or toFirstResultSet(). The hasResults_
 * flag is set by each execution and cleared by the last nextResult() or by closeCursor(). It
 * guards every call that reads results, so those calls return 0, -1 or false instead of asking the
 * driver. Failed ODBC returns go through check(), which throws.
 */
#include "common/db/Statement.h"

namespace dbmaint::db {

Statement::Statement(Connection& connection)
    : handle_(SQL_HANDLE_STMT, connection.nativeHandle())
{
    // A time-out of 0 or less sets no query time-out attribute, so the driver's default applies.
    if (connection.CommandTimeout > 0)
        setAttribute(SQL_ATTR_QUERY_TIMEOUT, SQLULEN(connection.CommandTimeout));
}

void Statement::check(SQLRETURN rc, const char* what) const
{
    odbc::check(rc, SQL_HANDLE_STMT, handle_.get(), what);
}

void Statement::executed(SQLRETURN rc, const char* what)
{
    check(rc, what);
    // check() runs first, so hasResults_ is set only when it did not throw; SQL_NO_DATA, as from
    // an UPDATE matching no rows, leaves nothing to read.
    hasResults_ = rc != SQL_NO_DATA;
}

void Statement::execute(const QString& sql)
{
    // Sent as UTF-8 bytes with an explicit length, so the driver does not rely on a terminating
    // NUL.
    const QByteArray text = sql.toUtf8();
    executed(SQLExecDirect(handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.constData())),
                 SQLINTEGER(text.size())),
        "SQLExecDirect");
}

void Statement::prepare(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    check(SQLPrepare(handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.constData())), SQLINTEGER(text.size())),
        "SQLPrepare");
}

void Statement::run()
{
    executed(SQLExecute(handle()), "SQLExecute");
}

void Statement::bindParameter(SQLUSMALLINT index, SQLSMALLINT direction, SQLSMALLINT cType, SQLSMALLINT sqlType,
    SQLULEN columnSize, SQLSMALLINT digits, void* buffer, SQLLEN bufferLength, SQLLEN* indicator)
{
    check(SQLBindParameter(
              handle(), index, direction, cType, sqlType, columnSize, digits, buffer, bufferLength, indicator),
        "SQLBindParameter");
}

void Statement::setAttribute(SQLINTEGER attribute, SQLULEN value)
{
    // An integer attribute travels in the pointer argument itself, as ODBC expects for such
    // attributes.
    check(SQLSetStmtAttr(handle(), attribute, reinterpret_cast<SQLPOINTER>(value), 0), "SQLSetStmtAttr");
}

void Statement::setAttribute(SQLINTEGER attribute, void* pointer)
{
    check(SQLSetStmtAttr(handle(), attribute, pointer, 0), "SQLSetStmtAttr");
}

SQLSMALLINT Statement::columns()
{
    SQLSMALLINT n = 0;
    if (hasResults_)
        check(SQLNumResultCols(handle(), &n), "SQLNumResultCols");
    return n;
}

long Statement::rowCount()
{
    // A failed SQLRowCount is not thrown; it reads as -1, the same as a result that counted
    // nothing.
    SQLLEN count = -1;
    if (!hasResults_ || !SQL_SUCCEEDED(SQLRowCount(handle(), &count)))
        return -1;
    return long(count);
}

bool Statement::nextResult()
{
    if (!hasResults_)
        return false;
    const SQLRETURN rc = SQLMoreResults(handle());
    check(rc, "SQLMoreResults");
    // SQL_NO_DATA here means the last result has been passed, which ends every loop built on
    // hasResults_.
    hasResults_ = rc != SQL_NO_DATA;
    return hasResults_;
}

long Statement::drain()
{
    long affected = -1;
    // Example: a batch of two UPDATEs counting 3 then 5 rows returns 5; a later result counting -1
    // keeps the 5.
    while (hasResults_) {
        if (const long n = rowCount(); n >= 0)
            affected = n;
        nextResult();
    }
    return affected;
}

bool Statement::toFirstResultSet()
{
    while (hasResults_) {
        // Row counts of leading INSERT or UPDATE statements have no columns and are skipped on the
        // way to the first result with rows.
        if (columns() > 0)
            return true;
        nextResult();
    }
    return false;
}

bool Statement::fetch()
{
    const SQLRETURN rc = SQLFetch(handle());
    // The end of the rows is reported as false instead of being passed to check().
    if (rc == SQL_NO_DATA)
        return false;
    check(rc, "SQLFetch");
    return true;
}

void Statement::closeCursor()
{
    // Closing the cursor discards pending results, so hasResults_ is cleared and later result
    // calls return 0, -1 or false.
    SQLFreeStmt(handle(), SQL_CLOSE);
    hasResults_ = false;
}

} // namespace dbmaint::db
