#pragma once

// The one ODBC statement object under Connection::Execute, Recordset and
// Command: allocated on a connection with its command time-out, prepared or
// run directly, parameters bound, every result and every diagnostic record
// read. Not for forms.
#include "common/db/Connection.h"
#include "common/db/Odbc.h"

#include <QString>

namespace dbmaint::db {

class Statement {
public:
    explicit Statement(Connection& connection);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Runs the text at once; the statement then stands on its first result.
    void execute(const QString& sql);
    // Prepares the text once, to be run with run() as often as needed.
    void prepare(const QString& sql);
    void run();
    void bindParameter(SQLUSMALLINT index, SQLSMALLINT direction, SQLSMALLINT cType, SQLSMALLINT sqlType,
        SQLULEN columnSize, SQLSMALLINT digits, void* buffer, SQLLEN bufferLength, SQLLEN* indicator);
    // Sets a statement attribute (array binding, for one).
    void setAttribute(SQLINTEGER attribute, SQLULEN value);
    void setAttribute(SQLINTEGER attribute, void* pointer);

    // Whether the last execution produced results to read (false for a
    // statement that found no rows to change).
    bool hasResults() const { return hasResults_; }
    // Columns of the current result (0 for a row count).
    SQLSMALLINT columns();
    // Rows affected by the current result, -1 when it counted none.
    long rowCount();
    // Moves to the next result; false when there is none.
    bool nextResult();
    // Reads every remaining result (so that an error in a later statement is
    // seen); the rows affected by the last result that counted any.
    long drain();
    // Moves to the first result that has columns; false when none has.
    bool toFirstResultSet();
    // The next row of the current result; false past the last one.
    bool fetch();
    void closeCursor();

    SQLHSTMT handle() const { return handle_.get(); }
    // Throws DbError with every diagnostic record of this statement when rc failed.
    void check(SQLRETURN rc, const char* what) const;

private:
    void executed(SQLRETURN rc, const char* what);
    odbc::Handle handle_;
    bool hasResults_ = false;
};

} // namespace dbmaint::db
