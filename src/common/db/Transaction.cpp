/*
 * Runs work on a connection in manual-commit mode. The constructor turns autocommit off, and end()
 * commits or rolls back, then turns autocommit back on. open_ makes Commit(), Rollback() and the
 * destructor act at most once between them: whichever runs first ends the transaction, and the
 * others do nothing.
 */
#include "common/db/Transaction.h"

#include "common/db/Odbc.h"

namespace dbmaint::db {

namespace {
void setAutocommit(Connection& c, bool on)
{
    auto* dbc = static_cast<SQLHDBC>(c.nativeHandle());
    odbc::check(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                    0),
        SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr");
}
} // namespace

Transaction::Transaction(Connection& connection)
    : connection_(connection)
{
    setAutocommit(connection_, false);
    open_ = true;
}

Transaction::~Transaction()
{
    if (!open_)
        return;
    // Every exception is swallowed, since a destructor that throws during stack unwinding ends the
    // program.
    try {
        end(false);
    } catch (...) {
        // A connection that broke has no transaction left to roll back.
    }
}

void Transaction::end(bool commit)
{
    // Cleared before anything can throw, so a failed end is still counted as ended and the
    // destructor does not try again.
    open_ = false;
    auto* dbc = static_cast<SQLHDBC>(connection_.nativeHandle());
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    // Back to autocommit whatever the outcome, then report the outcome.
    const SQLRETURN back = SQLSetConnectAttr(
        dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0);
    // Both calls have run before either is checked, so a failed commit still restores autocommit;
    // when both fail, the SQLEndTran error is the one thrown.
    odbc::check(rc, SQL_HANDLE_DBC, dbc, "SQLEndTran");
    odbc::check(back, SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr");
}

void Transaction::Commit()
{
    if (open_)
        end(true);
}

void Transaction::Rollback()
{
    if (open_)
        end(false);
}

} // namespace dbmaint::db
