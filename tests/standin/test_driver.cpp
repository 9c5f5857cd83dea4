// The tsqlite ODBC driver through unixODBC's driver manager, with the ODBC C API
// as generic clients and isql use it.
#include "Instance.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and returns std::system's raw status; callers treat only 0 as
// success, so any nonzero exit or a shell that cannot start counts as failure.
int shell(const std::string& command)
{
    return std::system(command.c_str());
}

// Collects everything the command writes to standard output, 4096 bytes at a time; standard error
// is only included if the command redirects it (the isql test adds 2>&1), and a failed popen gives
// an empty string.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// One instance and ODBC configuration for the program: unixODBC keeps the
// configuration folder it first reads.
struct Setup {
    // root is the folder made by mkdtemp; odbc and instance are built under it, and all three stay
    // empty if mkdtemp fails.
    std::string root, odbc, instance;
    // True only when every admin step below returned 0; each test's SetUp asserts it, so a failed
    // setup fails every test instead of running against a half-built instance.
    bool ok = false;
    Setup()
    {
        // mkdtemp overwrites the trailing XXXXXX in place, which is why the pattern is held in a
        // writable std::string and passed through data().
        std::string pattern = (fs::temp_directory_path() / "tsqlite-driver-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        root = pattern;
        odbc = root + "/odbc";
        instance = root + "/instance";
        const std::string admin = TSQLITE_ADMIN;
        // The variables are set before any ODBC call in the process; ODBCSYSINI names the folder
        // that the register and dsn steps write into, and ODBCINI also points inside the temporary
        // root.
        setenv("ODBCSYSINI", odbc.c_str(), 1);
        setenv("ODBCINI", (root + "/user-odbc.ini").c_str(), 1);
        // Every object the catalogue tests list comes from this script: Party with an identity key
        // and a unique index on Code, Log with no key, and one view; GO ends each batch.
        std::ofstream(root + "/setup.sql")
            << "CREATE DATABASE ACC\nGO\nUSE ACC\nGO\n"
               "CREATE TABLE Party(RecordNo int IDENTITY(1,1) NOT NULL, Code nvarchar(10) NOT NULL, Born datetime "
               "NULL, Amount numeric(18, 2) NULL, CONSTRAINT PK_Party PRIMARY KEY (RecordNo))\nGO\n"
               "CREATE UNIQUE INDEX IX_Party_Code ON Party(Code)\nGO\n"
               "CREATE TABLE Log(Id int NOT NULL, Note nvarchar(20) NULL)\nGO\n"
               "CREATE VIEW vw_Party AS SELECT Code, Amount FROM Party\nGO\n";
        // The && chain stops at the first failing step, and the order matters: the instance must
        // exist before its driver is registered, the driver before the ACC data source, and
        // setup.sql is loaded last. The password's braces and semicolon are what the
        // connection-string test quotes.
        ok = shell(admin + " init " + instance + " --server DRVSRV --sa-password 'Pass}word;1' > /dev/null") == 0
            && shell(admin + " register " + odbc + " " + instance + " > /dev/null") == 0
            && shell(admin + " dsn " + odbc + " ACC --server DRVSRV --database ACC > /dev/null") == 0
            && shell(admin + " sql " + instance + " < " + root + "/setup.sql > /dev/null") == 0;
    }
    // The error_code overload of remove_all keeps a failed removal from throwing inside a
    // destructor.
    ~Setup()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The function-local static is built on the first call (the first test's SetUp) and destroyed at
// exit, so all tests share one instance and database and must clear their own rows.
Setup& setup()
{
    static Setup s;
    return s;
}

// A connection and a statement handle, released at the end of the test.
class DriverTest : public ::testing::Test {
protected:
    // The ODBC 3 version goes on the environment before any connection is allocated from it. Party
    // and Log are emptied so each test starts without rows, but other objects that tests create
    // stay in ACC.
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body; TearDown still runs, which is why it
        // checks which handles exist.
        ASSERT_TRUE(setup().ok);
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_EQ(connect("DSN=ACC;Trusted_Connection=Yes;APP=driver-test"), "");
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        exec("DELETE FROM Party");
        exec("DELETE FROM Log");
    }
    // Handles are freed child first: the statement, then the disconnected connection, then the
    // environment.
    void TearDown() override
    {
        if (st)
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    // "" when it connects, else the SQLSTATE and native error.
    std::string connect(const std::string& connectionString)
    {
        // Any earlier connection is dropped before a new one is allocated into the same member, so
        // a test can reconnect with other settings.
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        // SQL_DRIVER_NOPROMPT with no window means the driver never asks for missing values; no
        // buffer is given because the completed string is not needed.
        const SQLRETURN rc = SQLDriverConnect(
            dbc, nullptr, (SQLCHAR*)connectionString.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        return SQL_SUCCEEDED(rc) ? std::string() : diag(SQL_HANDLE_DBC, dbc);
    }

    static std::string diag(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record = 1)
    {
        // A SQLSTATE is five characters, so six bytes leave room for the terminator.
        SQLCHAR state[6] = {}, message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (SQLGetDiagRec(type, h, record, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
            return "<none>";
        return std::string(reinterpret_cast<char*>(state)) + "/" + std::to_string(native);
    }

    void exec(const std::string& sql)
    {
        const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
        // SQL_NO_DATA is accepted because under ODBC 3 a searched DELETE that matches no rows
        // returns it, as SetUp's clearing of empty tables does. A failed ASSERT leaves only exec,
        // not the calling test.
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << " -> " << diag(SQL_HANDLE_STMT, st);
        // Closing the cursor lets the shared statement handle be reused by the next call.
        SQLFreeStmt(st, SQL_CLOSE);
    }

    // The rows of a query as "a|b" lines.
    std::vector<std::string> rows(const std::string& sql)
    {
        std::vector<std::string> out;
        // A failed query adds a non-fatal failure and returns no rows, so the test's comparison
        // fails as well and the test carries on.
        if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            ADD_FAILURE() << sql << " -> " << diag(SQL_HANDLE_STMT, st);
            return out;
        }
        readAll(out);
        return out;
    }

    // With no column list, every result column 1..n is read in order; otherwise only the listed
    // ordinals, in the listed order, which the catalogue tests use to pick fields. A row (1, NULL)
    // becomes "1|NULL".
    void readAll(std::vector<std::string>& out, std::vector<SQLUSMALLINT> columns = {})
    {
        SQLSMALLINT n = 0;
        SQLNumResultCols(st, &n);
        if (columns.empty())
            for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(n); ++c)
                columns.push_back(c);
        // The loop ends on SQL_NO_DATA or on any fetch error; an error ends reading without a
        // failure.
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            std::string line;
            for (std::size_t k = 0; k < columns.size(); ++k) {
                // Each value is read as text into a fresh, zeroed 512-byte buffer, so at most 511
                // bytes of one value are kept.
                char buf[512] = {};
                SQLLEN ind = 0;
                SQLGetData(st, columns[k], SQL_C_CHAR, buf, sizeof buf, &ind);
                // Only the second and later values get a "|" before them; the NULL indicator is
                // turned into the text NULL.
                line += (k ? "|" : "") + (ind == SQL_NULL_DATA ? std::string("NULL") : std::string(buf));
            }
            out.push_back(line);
        }
        SQLFreeStmt(st, SQL_CLOSE);
    }

    // The handles start null so TearDown and connect can tell which ones exist.
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
};

using Rows = std::vector<std::string>;

TEST_F(DriverTest, ArraysOfParametersRunEverySet)
{
    // Column-wise: an array per parameter.
    SQLINTEGER ids[4] = {1, 2, 3, 4};
    // Each note slot is 21 bytes, 20 characters for Note plus a terminator; passing 21 as the
    // buffer length is what lets the driver step from one array element to the next.
    char notes[4][21] = {"one", "two", "", "four"};
    // The id lengths are zeros; for the third note SQL_NULL_DATA makes the stored value NULL,
    // whatever its empty text.
    SQLLEN idLen[4] = {0, 0, 0, 0}, noteLen[4] = {SQL_NTS, SQL_NTS, SQL_NULL_DATA, SQL_NTS};
    SQLUSMALLINT status[4] = {};
    SQLULEN processed = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"INSERT INTO Log(Id, Note) VALUES(?, ?)", SQL_NTS)));
    // A set size of 4 makes one SQLExecute run all four sets; the status array and processed count
    // are filled in per set.
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idLen);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, notes, 21, noteLen);
    ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, st);
    SQLLEN affected = 0;
    SQLRowCount(st, &affected);
    // The row count adds up the rows of every set: four inserts, one row each.
    EXPECT_EQ(affected, 4);
    EXPECT_EQ(processed, 4u);
    for (SQLUSMALLINT s : status)
        EXPECT_EQ(s, SQL_PARAM_SUCCESS);
    // Resetting parameters unbinds the buffers but keeps statement attributes, so the status array
    // and processed pointer stay set for the next two sections.
    SQLFreeStmt(st, SQL_RESET_PARAMS);

    // Row-wise: an array of structures, one of them ignored.
    struct Row {
        SQLINTEGER id;
        SQLLEN idLen;
        char note[8];
        SQLLEN noteLen;
    } rowsIn[3] = {{10, 0, "ten", SQL_NTS}, {11, 0, "eleven", SQL_NTS}, {12, 0, "twelve", SQL_NTS}};
    SQLUSMALLINT operation[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    // Binding by row with sizeof(Row) makes the driver find set k at the addresses bound below
    // plus k times the structure size; the 8-byte note holds up to seven characters, enough for
    // "eleven".
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    // Marking set 2 as ignored skips it: its status becomes SQL_PARAM_UNUSED and only two sets
    // count as processed.
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rowsIn[0].id, 0, &rowsIn[0].idLen);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, rowsIn[0].note, 8, &rowsIn[0].noteLen);
    ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, st);
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(processed, 2u);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    // Back to the defaults, with no operation array, binding by column and one set, because rows()
    // below runs on the same handle and, as the last section shows, a query is refused when arrays
    // are set.
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    // Id 11, the ignored set, is absent.
    EXPECT_EQ(rows("SELECT Id, Note FROM Log ORDER BY Id"),
        (Rows{"1|one", "2|two", "3|NULL", "4|four", "10|ten", "12|twelve"}));

    // A set that fails: the error names it, the sets after it are not run, and no success is claimed.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"INSERT INTO Log(Id, Note) VALUES(?, ?)", SQL_NTS)));
    SQLINTEGER bad[3] = {20, 21, 22};
    // The second text is 27 characters, over Note's 20, while the bound size of 29 lets it reach
    // the server; it fails there with SQLSTATE 22001, right truncation.
    char texts[3][30] = {"fine", "far too long for its column", "never"};
    SQLLEN textLen[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, bad, 0, idLen);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 29, 0, texts, 30, textLen);
    EXPECT_EQ(SQLExecute(st), SQL_ERROR);
    // diag reads record 1, the error of the failing set.
    EXPECT_EQ(diag(SQL_HANDLE_STMT, st), "22001/8152");
    SQLLEN row = 0;
    // SQL_DIAG_ROW_NUMBER is the 1-based number of the set that failed, here 2, the long text.
    SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_ERROR);
    EXPECT_EQ(status[2], SQL_PARAM_UNUSED);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    // Only Id 20 remains: set 1 ran before the failure and set 3 never ran.
    EXPECT_EQ(rows("SELECT count(*) FROM Log WHERE Id >= 20"), Rows{"1"});

    // Arrays for a query are refused, not run once.
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
    // The set size and a binding are in place before a SELECT is prepared; execution must fail
    // with HYC00 rather than run the query once with the first set.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idLen);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"SELECT Note FROM Log WHERE Id = ?", SQL_NTS)));
    EXPECT_EQ(SQLExecute(st), SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, st).substr(0, 5), "HYC00");
}

TEST_F(DriverTest, PreparedStatementDescribesItsResultBeforeItRuns)
{
    // Column count and descriptions are asked for straight after SQLPrepare, before any
    // SQLExecute.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
        st, (SQLCHAR*)"SELECT RecordNo, Code, Born, Amount * 2 AS Twice FROM Party WHERE Code = ?", SQL_NTS)));
    SQLSMALLINT count = 0, params = 0;
    ASSERT_EQ(SQLNumResultCols(st, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 4);
    SQLNumParams(st, &params);
    EXPECT_EQ(params, 1);
    // Twice is computed, so it has no base table (an empty string), an unknown nullability and its
    // alias as base column name.
    const struct {
        const char* name;
        SQLSMALLINT type;
        SQLSMALLINT nullable;
        SQLLEN identity;
        const char* baseTable;
        const char* baseColumn;
    } expected[] = {
        {"RecordNo", SQL_INTEGER, SQL_NO_NULLS, SQL_TRUE, "Party", "RecordNo"},
        {"Code", SQL_WVARCHAR, SQL_NO_NULLS, SQL_FALSE, "Party", "Code"},
        {"Born", SQL_TYPE_TIMESTAMP, SQL_NULLABLE, SQL_FALSE, "Party", "Born"},
        {"Twice", SQL_DECIMAL, SQL_NULLABLE_UNKNOWN, SQL_FALSE, "", "Twice"},
    };
    for (SQLUSMALLINT c = 1; c <= 4; ++c) {
        const auto& e = expected[c - 1];
        SCOPED_TRACE(e.name);
        SQLCHAR name[64] = {}, table[64] = {}, column[64] = {};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLLEN identity = -1;
        ASSERT_EQ(SQLDescribeCol(st, c, name, sizeof name, &length, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(name), e.name);
        // The type of the computed fourth column is not compared; only its name, nullability and
        // other attributes are.
        if (c < 4) {
            EXPECT_EQ(type, e.type);
        }
        EXPECT_EQ(nullable, e.nullable);
        // A numeric attribute comes back through the last pointer; identity starts at -1 so a
        // value the driver never writes cannot pass as SQL_FALSE.
        SQLColAttribute(st, c, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &identity);
        EXPECT_EQ(identity, e.identity);
        SQLColAttribute(st, c, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, &length, nullptr);
        EXPECT_STREQ(reinterpret_cast<char*>(table), e.baseTable);
        SQLColAttribute(st, c, SQL_DESC_BASE_COLUMN_NAME, column, sizeof column, &length, nullptr);
        EXPECT_STREQ(reinterpret_cast<char*>(column), e.baseColumn);
    }
    // Then it runs, as often as asked, with the same description.
    SQLHSTMT other = SQL_NULL_HSTMT;
    // The row is inserted through a second handle because running anything on st would replace the
    // statement it has prepared.
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        other, (SQLCHAR*)"INSERT INTO Party(Code, Born, Amount) VALUES('A', '2025-03-31', 1.25)", SQL_NTS)));
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    char code[11] = "A";
    SQLLEN codeLen = SQL_NTS;
    // The parameter is sent as char but described as nvarchar(10), the type of Code; the buffer
    // holds ten characters plus a terminator.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 10, 0, code, sizeof code, &codeLen);
    // Three runs check that the prepared statement can run again after readAll closes its cursor;
    // Amount 1.25 doubled gives 2.50, and the date comes back with time and milliseconds.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << diag(SQL_HANDLE_STMT, st);
        std::vector<std::string> out;
        readAll(out);
        EXPECT_EQ(out, (Rows{"1|A|2025-03-31 00:00:00.000|2.50"}));
    }
}

TEST_F(DriverTest, CatalogueFunctionsListTablesColumnsAndKeys)
{
    // Runs one catalogue call on st and keeps only the chosen result columns; for SQLTables, 1 to
    // 4 are catalog, schema, table name and table type.
    const auto call = [&](auto&& fn, std::vector<SQLUSMALLINT> columns) {
        std::vector<std::string> out;
        const SQLRETURN rc = fn();
        if (!SQL_SUCCEEDED(rc)) {
            ADD_FAILURE() << diag(SQL_HANDLE_STMT, st);
            return out;
        }
        readAll(out, columns);
        return out;
    };
    // Null arguments match everything; the view is listed with type VIEW.
    EXPECT_EQ(call([&] { return SQLTables(st, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }, {1, 2, 3, 4}),
        (Rows{"ACC|dbo|Log|TABLE", "ACC|dbo|Party|TABLE", "ACC|dbo|vw_Party|VIEW"}));
    // The pattern P% excludes Log, and the quoted type list 'TABLE' excludes the view vw_Party,
    // leaving Party.
    EXPECT_EQ(call(
                  [&] {
                      return SQLTables(
                          st, nullptr, 0, nullptr, 0, (SQLCHAR*)"P%", SQL_NTS, (SQLCHAR*)"'TABLE'", SQL_NTS);
                  },
                  {3}),
        Rows{"Party"});
    // A catalog of "%" with empty schema and table names asks for the list of catalogs, the
    // databases of the instance in the order shown.
    EXPECT_EQ(
        call([&] { return SQLTables(st, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0, nullptr, 0); }, {1}),
        (Rows{"master", "tempdb", "model", "msdb", "ACC"}));
    // Columns 4, 5, 6, 7, 11 and 17 are name, ODBC data type, type name, size, nullability and
    // ordinal position; -9, 93, 3 and 4 are SQL_WVARCHAR, SQL_TYPE_TIMESTAMP, SQL_DECIMAL and
    // SQL_INTEGER, and nullability 0 marks the two NOT NULL columns.
    EXPECT_EQ(call([&] { return SQLColumns(st, nullptr, 0, nullptr, 0, (SQLCHAR*)"Party", SQL_NTS, nullptr, 0); },
                  {4, 5, 6, 7, 11, 17}),
        (Rows{"RecordNo|4|int identity|10|0|1", "Code|-9|nvarchar|10|0|2", "Born|93|datetime|23|1|3",
            "Amount|3|numeric|18|1|4"}));
    // The table pattern and the column pattern both apply: only view columns starting with A.
    EXPECT_EQ(
        call([&] { return SQLColumns(st, nullptr, 0, nullptr, 0, (SQLCHAR*)"vw%", SQL_NTS, (SQLCHAR*)"A%", SQL_NTS); },
            {3, 4}),
        Rows{"vw_Party|Amount"});
    // Columns 3 to 6 are table, column, position within the key and key name.
    EXPECT_EQ(
        call([&] { return SQLPrimaryKeys(st, nullptr, 0, nullptr, 0, (SQLCHAR*)"Party", SQL_NTS); }, {3, 4, 5, 6}),
        Rows{"Party|RecordNo|1|PK_Party"});
    // Columns 4 and 6 to 9 are non-unique flag, index name, type, position and column; the first
    // row, type 0, is the table-statistics row with NULL index fields, then the clustered key (1)
    // and the other index (3).
    EXPECT_EQ(call(
                  [&] {
                      return SQLStatistics(
                          st, nullptr, 0, nullptr, 0, (SQLCHAR*)"Party", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
                  },
                  {4, 6, 7, 8, 9}),
        (Rows{"NULL|NULL|0|NULL|NULL", "0|PK_Party|1|1|RecordNo", "0|IX_Party_Code|3|1|Code"}));
    EXPECT_EQ(call(
                  [&] {
                      // Columns 2 and 3 are name and data type: the identity key is the best row
                      // identifier.
                      return SQLSpecialColumns(st, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"Party", SQL_NTS,
                          SQL_SCOPE_SESSION, SQL_NULLABLE);
                  },
                  {2, 3}),
        Rows{"RecordNo|4"});
    // A table with no primary key gives an empty result, not a failure.
    EXPECT_EQ(call([&] { return SQLPrimaryKeys(st, nullptr, 0, nullptr, 0, (SQLCHAR*)"Log", SQL_NTS); }, {4}), Rows{});
}

TEST_F(DriverTest, IsqlListsTablesAndColumns)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "isql is not built with AddressSanitizer, so it cannot load this build's driver";
#endif
    // isql runs in batch mode (-b) with verbose errors (-v); 2>&1 puts its errors into the text
    // the checks search.
    const std::string isql = "ODBCSYSINI=" + setup().odbc + " isql -v ACC -b 2>&1";
    const std::string tables = run("printf 'help\\n' | " + isql);
    EXPECT_NE(tables.find("| Party"), std::string::npos) << tables;
    EXPECT_NE(tables.find("| VIEW"), std::string::npos) << tables;
    // Three rows: Log, Party and vw_Party.
    EXPECT_NE(tables.find("3 rows fetched"), std::string::npos) << tables;
    const std::string columns = run("printf 'help Party\\n' | " + isql);
    EXPECT_NE(columns.find("| Code"), std::string::npos) << columns;
    EXPECT_NE(columns.find("int identity"), std::string::npos) << columns;
    // Four rows, one for each column of Party.
    EXPECT_NE(columns.find("4 rows fetched"), std::string::npos) << columns;
}

TEST_F(DriverTest, ConnectionStringsQuoteValuesAndNameTheWorkstation)
{
    // "}}" in a braced value is one "}"; ";" inside braces is part of the value.
    EXPECT_EQ(
        connect("DRIVER={SQL Server};SERVER=DRVSRV;DATABASE=ACC;UID=sa;PWD={Pass}}word;1};Trusted_Connection=No"), "");
    // With a single "}" inside the braces the value ends early, the password sent is wrong, and
    // the login fails with SQLSTATE 28000.
    EXPECT_EQ(connect("DRIVER={SQL Server};SERVER=DRVSRV;DATABASE=ACC;UID=sa;PWD={Pass}word;1};Trusted_Connection=No"),
        "28000/18456");
    // WSID names the host sp_who2 shows; given empty, the session has none.
    const auto hostOf = [&](const std::string& wsid) {
        // Each call reconnects and gets a new statement handle; APP gives the session a program
        // name unique to this WSID, which is how the query below finds its own row among all
        // sessions.
        EXPECT_EQ(connect("DSN=ACC;Trusted_Connection=Yes;APP=WHO-" + wsid + ";WSID=" + wsid), "");
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        exec("IF OBJECT_ID('Who') IS NOT NULL DROP TABLE Who");
        // Who's 13 columns take sp_who2's result shape so INSERT ... EXEC can store it; the table
        // is dropped first in case an earlier call left one.
        exec("CREATE TABLE Who(SPID char(5), Status nvarchar(30), Login nvarchar(128), HostName nvarchar(128), BlkBy "
             "char(5), DBName nvarchar(128), Command nvarchar(16), CPUTime int, DiskIO int, LastBatch varchar(14), "
             "ProgramName nvarchar(128), SPID1 char(5), REQUESTID int)");
        exec("INSERT INTO Who EXEC sp_who2");
        const Rows out = rows("SELECT HostName FROM Who WHERE ProgramName = 'WHO-" + wsid + "'");
        exec("DROP TABLE Who");
        return out;
    };
    EXPECT_EQ(hostOf("DESK7"), Rows{"DESK7"});
    EXPECT_EQ(hostOf(""), Rows{"  ."});
}

TEST_F(DriverTest, WideCharactersInAndOut)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"INSERT INTO Log(Id, Note) VALUES(1, ?)", SQL_NTS)));
    // "Zoë €" and a character beyond the basic plane (two UTF-16 units).
    const SQLWCHAR text[] = {'Z', 'o', 0xEB, ' ', 0x20AC, ' ', 0xD83D, 0xDE00, 0};
    SQLLEN len = SQL_NTS;
    // SQL_NTS makes the driver read up to the terminating 0; the buffer length includes it.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, (SQLPOINTER)text, sizeof text, &len);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << diag(SQL_HANDLE_STMT, st);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    // rows() reads as SQL_C_CHAR, so the text comes back as UTF-8, and len() reports 8.
    EXPECT_EQ(rows("SELECT Note, len(Note) FROM Log"), (Rows{"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80|8"}));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT Note FROM Log", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
    // Read in pieces of three characters (with the terminator, eight bytes).
    std::vector<SQLWCHAR> back;
    // Four code units are 8 bytes, so each call returns at most three units plus a terminator: the
    // 8 units arrive as 3, 3 and 2, and the surrogate pair lands whole in the last piece.
    SQLWCHAR piece[4];
    SQLLEN ind = 0;
    SQLRETURN rc;
    while ((rc = SQLGetData(st, 1, SQL_C_WCHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        // The zero check stops at the terminator of the shorter last piece; a zero code unit
        // inside the value would stop it too.
        for (int k = 0; k < 3 && piece[k]; ++k)
            back.push_back(piece[k]);
    }
    SQLFreeStmt(st, SQL_CLOSE);
    // Compared with the first eight units, without the terminator.
    EXPECT_EQ(back, std::vector<SQLWCHAR>(text, text + 8));
}

TEST_F(DriverTest, DataAtExecutionValuesAreSentInPieces)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"INSERT INTO Log(Id, Note) VALUES(?, ?)", SQL_NTS)));
    // The buffers' addresses are what SQLParamData hands back to say which value it wants.
    SQLINTEGER idToken = 0;
    char noteToken = 0;
    // SQL_LEN_DATA_AT_EXEC(0) and SQL_DATA_AT_EXEC both mark a value as supplied at execution; the
    // bound buffers are never read, only their addresses used.
    SQLLEN idAtExec = SQL_LEN_DATA_AT_EXEC(0), noteAtExec = SQL_DATA_AT_EXEC;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &idToken, 0, &idAtExec);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, &noteToken, 0, &noteAtExec);
    // Each value: the pieces sent (nullopt for SQL_NULL_DATA).
    const struct {
        SQLINTEGER id;
        std::vector<std::optional<std::string>> pieces;
        const char* stored;
    } cases[] = {
        {1, {"ab", "cd", "e"}, "1|abcde"},
        {2, {std::string()}, "2|"},
        {3, {std::nullopt}, "3|NULL"},
    };
    for (const auto& c : cases) {
        // Each round: SQLExecute asks for data, SQLParamData names the id, then the note, in
        // parameter order, and the final SQLParamData, once both values are sent, runs the insert.
        ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA) << diag(SQL_HANDLE_STMT, st);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA);
        EXPECT_EQ(token, &idToken);
        SQLINTEGER id = c.id;
        // The length is ignored for a fixed-size SQL_C_SLONG.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(st, &id, 0)));
        ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA);
        EXPECT_EQ(token, &noteToken);
        // Successive SQLPutData calls append: "ab", "cd", "e" store "abcde"; one empty piece
        // stores an empty string, while SQL_NULL_DATA stores NULL.
        for (const auto& piece : c.pieces)
            ASSERT_TRUE(SQL_SUCCEEDED(piece ? SQLPutData(st, (SQLPOINTER)piece->data(), SQLLEN(piece->size()))
                                            : SQLPutData(st, nullptr, SQL_NULL_DATA)))
                << diag(SQL_HANDLE_STMT, st);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(st, &token))) << diag(SQL_HANDLE_STMT, st);
        SQLLEN count = 0;
        SQLRowCount(st, &count);
        EXPECT_EQ(count, 1);
        // The cursor is closed so the next SQLExecute of the same prepared statement starts
        // afresh.
        SQLFreeStmt(st, SQL_CLOSE);
    }
    // A value too long for its column fails when the statement runs, as a bound one does.
    ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    SQLParamData(st, &token);
    SQLINTEGER id = 4;
    SQLPutData(st, &id, 0);
    SQLParamData(st, &token);
    const std::string tooLong(30, 'x');
    SQLPutData(st, (SQLPOINTER)tooLong.data(), SQLLEN(tooLong.size()));
    // The 30 characters are accepted piece by piece; the error comes from the last SQLParamData,
    // when the statement runs.
    EXPECT_EQ(SQLParamData(st, &token), SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, st), "22001/8152");
    // SQLCancel abandons an execution still waiting for its values: nothing is written.
    ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA);
    // Cancelled after the first request for data, before any value is sent; neither this attempt
    // nor the failed Id 4 leaves a row.
    SQLParamData(st, &token);
    EXPECT_EQ(SQLCancel(st), SQL_SUCCESS);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    EXPECT_EQ(rows("SELECT Id, Note FROM Log ORDER BY Id"), (Rows{"1|abcde", "2|", "3|NULL"}));
    // Wide text in pieces, through SQLExecDirect.
    SQLLEN wideAtExec = SQL_DATA_AT_EXEC;
    // Only parameter 1 is bound because the UPDATE has one marker; the note buffer's address is
    // reused as its token.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, &noteToken, 0, &wideAtExec);
    ASSERT_EQ(SQLExecDirect(st, (SQLCHAR*)"UPDATE Log SET Note = ? WHERE Id = 3", SQL_NTS), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA);
    const SQLWCHAR first[] = {'Z', 'o'}, second[] = {0xEB, 0xD83D, 0xDE00};
    // The pieces are 4 and 6 bytes, and the surrogate pair goes whole in the second; the stored
    // value joins both.
    SQLPutData(st, (SQLPOINTER)first, sizeof first);
    SQLPutData(st, (SQLPOINTER)second, sizeof second);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(st, &token))) << diag(SQL_HANDLE_STMT, st);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    EXPECT_EQ(rows("SELECT Note FROM Log WHERE Id = 3"), (Rows{"Zo\xC3\xAB\xF0\x9F\x98\x80"}));
}

// A statement that never ends by itself: it counts for ever.
constexpr const char* kEndless
    = "WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n OPTION (MAXRECURSION 0)";

TEST_F(DriverTest, QueryTimeoutStopsAStatementAndTheSessionCarriesOn)
{
    // The time-out is in seconds and is read back to check the driver keeps it.
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLULEN seconds = 0;
    SQLGetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, &seconds, 0, nullptr);
    EXPECT_EQ(seconds, 1u);
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)kEndless, SQL_NTS), SQL_ERROR);
    // HYT00 is the ODBC time-out SQLSTATE; the next query on the same handle shows the session
    // still works.
    EXPECT_EQ(diag(SQL_HANDLE_STMT, st), "HYT00/0");
    SQLFreeStmt(st, SQL_CLOSE);
    EXPECT_EQ(rows("SELECT 1 + 1"), Rows{"2"});
    // A write stopped inside a transaction: the transaction is rolled back whole, and a COMMIT
    // says there is none rather than reporting success.
    exec("BEGIN TRANSACTION");
    // This row is written inside the explicit transaction, so the time-out's rollback removes it
    // too: @@TRANCOUNT and the count of Log rows are both 0.
    exec("INSERT INTO Log(Id, Note) VALUES(1, 'kept?')");
    EXPECT_EQ(SQLExecDirect(st,
                  (SQLCHAR*)"WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) INSERT INTO Log(Id) SELECT x FROM n "
                            "OPTION (MAXRECURSION 0)",
                  SQL_NTS),
        SQL_ERROR);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, st), "HYT00/0");
    SQLFreeStmt(st, SQL_CLOSE);
    EXPECT_EQ(rows("SELECT @@TRANCOUNT, count(*) FROM Log"), Rows{"0|0"});
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)"COMMIT TRANSACTION", SQL_NTS), SQL_ERROR);
    // With no transaction left, COMMIT fails with SQLSTATE 25000, invalid transaction state.
    EXPECT_EQ(diag(SQL_HANDLE_STMT, st), "25000/3902");
    SQLFreeStmt(st, SQL_CLOSE);
    // No time-out: a long statement runs to its end.
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
    // A time-out of 0 means no limit; the WHERE stops the recursion after 200000 rows.
    EXPECT_EQ(rows("WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200000) SELECT count(*) FROM n "
                   "OPTION (MAXRECURSION 0)"),
        Rows{"200000"});
}

TEST_F(DriverTest, CancelFromAnotherThreadStopsARunningStatement)
{
    // A time-out as a backstop: without a working cancel the statement ends with HYT00 instead.
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(20), 0);
    // The thread waits 300 ms so the endless query is running, then cancels the same handle; join
    // comes before any check so the thread has finished.
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SQLCancel(st);
    });
    const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)kEndless, SQL_NTS);
    canceller.join();
    EXPECT_EQ(rc, SQL_ERROR);
    // HY008 is the ODBC SQLSTATE for a cancelled operation, as opposed to the backstop's HYT00.
    EXPECT_EQ(diag(SQL_HANDLE_STMT, st), "HY008/0");
    SQLFreeStmt(st, SQL_CLOSE);
    // A cancel with nothing running does nothing: the next statement runs.
    EXPECT_EQ(SQLCancel(st), SQL_SUCCESS);
    EXPECT_EQ(rows("SELECT 3"), Rows{"3"});
    // Another statement of the connection is not the one cancelled.
    SQLHSTMT other = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other);
    // Cancelling an idle second handle returns success and leaves st's next query unaffected.
    EXPECT_EQ(SQLCancel(other), SQL_SUCCESS);
    EXPECT_EQ(rows("SELECT 4"), Rows{"4"});
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

TEST_F(DriverTest, CurrentCatalogIsOneQuotedName)
{
    // In bracket quoting a "]" is written twice, so this creates a database named Odd]Name; the
    // DB_ID guard skips creating it when it already exists.
    exec("IF DB_ID('Odd]Name') IS NULL CREATE DATABASE [Odd]]Name]");
    const auto setCatalog = [&](const std::string& name) {
        // The length is passed explicitly, not SQL_NTS.
        return SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)name.c_str(), SQLINTEGER(name.size()));
    };
    EXPECT_TRUE(SQL_SUCCEEDED(setCatalog("Odd]Name"))) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(rows("SELECT DB_NAME()"), Rows{"Odd]Name"});
    // A name that would end the quoting and run more is only a name that does not exist.
    EXPECT_EQ(setCatalog("ACC]; DROP DATABASE [Odd]]Name"), SQL_ERROR);
    // The whole text is used as one database name, its "]" kept inside the quoting, so the switch
    // fails with SQLSTATE 42000 and nothing after it runs; both databases still exist.
    EXPECT_EQ(diag(SQL_HANDLE_DBC, dbc), "42000/911");
    EXPECT_EQ(rows("SELECT count(*) FROM sys.databases WHERE name IN ('ACC', 'Odd]Name')"), Rows{"2"});
    EXPECT_TRUE(SQL_SUCCEEDED(setCatalog("ACC")));
    char current[64] = {};
    SQLINTEGER length = 0;
    // Reading the attribute back gives the catalog last set.
    SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, current, sizeof current, &length);
    EXPECT_STREQ(current, "ACC");
}

} // namespace
