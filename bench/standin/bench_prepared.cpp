// Parameterised single-row INSERTs, prepared once and executed many times in
// one transaction, through the ODBC C API: into a table of a tsqlite instance
// through our driver, and into the very same table (the same SQLite file)
// through Debian's SQLite ODBC driver, side by side in one run. Rows per
// repetition: TSQLITE_BENCH_INSERTS (default 100000). The run ends with the
// ratio of the two medians.
#include "Instance.h"
#include "Session.h"
#include "support/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// dataFile is ACC's data file, which the SQLite ODBC driver opens. The two vectors collect each
// repetition's seconds per driver, for the ratio that main prints.
std::string root;
std::string dataFile;
std::vector<double> tsqliteSeconds, sqliteSeconds;

// SQL_SUCCEEDED accepts both SQL_SUCCESS and SQL_SUCCESS_WITH_INFO. Otherwise, the first
// diagnostic record is printed and the process aborts. `state` holds the five-character SQLSTATE
// plus its terminator.
void must(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what)
{
    if (SQL_SUCCEEDED(rc))
        return;
    SQLCHAR state[6] = {}, message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
    std::fprintf(stderr, "%s failed: %s %d %s\n", what, state, int(native), message);
    std::abort();
}

void prepare()
{
    root = bench::scratchFolder("prepared-bench");
    const std::string instance = root + "/instance";
    // "BENCHSRV" is the name that the tsqlite connection string gives as SERVER.
    tsqlite::Instance::init(instance, {"BENCHSRV", {}, {}});
    {
        // The session lives only in this block, so it is closed before either ODBC connection
        // opens the same files.
        auto s = tsqlite::Session::open(instance, {});
        for (const char* sql : {"CREATE DATABASE ACC", "USE ACC",
                 "CREATE TABLE [dbo].[Party]([Id] [int] NOT NULL, [Code] [nvarchar](20) NOT NULL, [Amount] "
                 "[numeric](18, 2) NULL, [Note] [nvarchar](40) NULL) ON [PRIMARY]"}) {
            const auto out = s->run(sql);
            if (out.error) {
                std::fprintf(stderr, "%s\n", out.error->message().c_str());
                std::abort();
            }
        }
    }
    dataFile = instance + "/DATA/ACC.mdf";
    const std::string odbc = root + "/odbc";
    fs::create_directories(odbc);
    // Registers the driver names "SQL Server" and "SQLite3", which the DRIVER= parts of the two
    // connection strings refer to. The first entry also carries TsqliteInstances, set to the
    // instance folder.
    std::ofstream(odbc + "/odbcinst.ini")
        << "[SQL Server]\nDriver=" TSQLITE_ODBC_DRIVER "\nTsqliteInstances=" << instance
        << "\n\n[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/"
           "libsqlite3odbc.so\n";
    // ODBCSYSINI makes the driver manager read this folder's odbcinst.ini. It has to be set before
    // the first ODBC call.
    setenv("ODBCSYSINI", odbc.c_str(), 1);
}

// Inserts `rows` rows through a prepared INSERT in one transaction; the table is emptied first.
double insertRows(const std::string& connectionString, long rows)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    // SQL_ATTR_ODBC_VERSION must be set on the environment before a connection handle is allocated
    // from it.
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    must(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    // The DELETE runs in autocommit mode before timing starts. Closing the cursor lets the same
    // statement handle be prepared next.
    must(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DELETE FROM Party")), SQL_NTS),
        SQL_HANDLE_STMT, st, "delete");
    SQLFreeStmt(st, SQL_CLOSE);

    // code and note hold up to 20 and 40 characters plus a NUL, matching nvarchar(20) and
    // nvarchar(40). With SQL_NTS lengths the driver reads up to the NUL at each SQLExecute, so
    // rewriting the buffers changes the parameters without binding them again.
    SQLINTEGER id = 0;
    char code[21] = {};
    double amount = 0;
    char note[41] = {};
    SQLLEN codeLength = SQL_NTS, noteLength = SQL_NTS, idLength = 0, amountLength = 0;
    must(SQLPrepare(st,
             reinterpret_cast<SQLCHAR*>(
                 const_cast<char*>("INSERT INTO Party(Id, Code, Amount, Note) VALUES(?, ?, ?, ?)")),
             SQL_NTS),
        SQL_HANDLE_STMT, st, "prepare");
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, code, sizeof code, &codeLength);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &amount, 0, &amountLength);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, note, sizeof note, &noteLength);

    // The clock covers switching autocommit off, every execute and the commit. Connecting,
    // preparing and freeing the handles are not timed.
    const auto started = std::chrono::steady_clock::now();
    must(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
        SQL_HANDLE_DBC, dbc, "begin");
    for (long r = 0; r < rows; ++r) {
        // For r = 123456, the row is Id 123456, Code "P123456", Amount 234.56 and Note "note 456".
        id = SQLINTEGER(r);
        std::snprintf(code, sizeof code, "P%ld", r);
        amount = double(r % 100000) / 100.0;
        std::snprintf(note, sizeof note, "note %ld", r % 1000);
        must(SQLExecute(st), SQL_HANDLE_STMT, st, "execute");
    }
    must(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "commit");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return seconds;
}

void run(benchmark::State& state, const std::string& connectionString, std::vector<double>& seconds)
{
    const long rows = bench::envNumber("TSQLITE_BENCH_INSERTS", 100000);
    for (auto _ : state) {
        // Each iteration opens a fresh connection. SetIterationTime reports only insertRows' own
        // measured span, which is why the benchmarks use UseManualTime.
        const double s = insertRows(connectionString, rows);
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    state.counters["rows"] = double(rows);
    // kIsIterationInvariantRate divides rows by the measured time, giving inserts per second.
    state.counters["inserts_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PreparedInsertsThroughTsqliteDriver(benchmark::State& state)
{
    run(state, "DRIVER={SQL Server};SERVER=BENCHSRV;DATABASE=ACC;Trusted_Connection=Yes", tsqliteSeconds);
}

void BM_PreparedInsertsThroughSqliteOdbcDriver(benchmark::State& state)
{
    // Names the same ACC data file that the tsqlite instance uses, so both drivers write into the
    // very same table.
    run(state, "DRIVER={SQLite3};Database=" + dataFile, sqliteSeconds);
}

// Takes a copy to sort. With an even count it returns the upper middle value: {3,1,2,4} gives 3.
// An empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

// Five repetitions of one iteration each, timed manually by insertRows.
BENCHMARK(BM_PreparedInsertsThroughTsqliteDriver)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_PreparedInsertsThroughSqliteOdbcDriver)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv)
{
    // prepare() runs before Initialize, so ODBCSYSINI and the database exist before any benchmark
    // connects.
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratio is printed only when both drivers ran, for example not when a filter selects just
    // one. Dividing the tsqlite median by the SQLite median gives values above 1 when tsqlite is
    // slower.
    if (!tsqliteSeconds.empty() && !sqliteSeconds.empty())
        std::printf("tsqlite driver / SQLite ODBC driver, median time: %.2f (goal: at most 2.00)\n",
            median(tsqliteSeconds) / median(sqliteSeconds));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
