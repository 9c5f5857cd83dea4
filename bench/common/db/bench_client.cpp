// Reading rows through the client (Connection + Recordset over ODBC): from a
// tsqlite instance through our driver, against the same SQLite file read
// through Debian's SQLite ODBC driver. Rows: TSQLITE_BENCH_ROWS (default 1000000).
#include "Instance.h"
#include "Session.h"
#include "common/db/Connection.h"
#include "common/db/Recordset.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace dbmaint::db;

namespace {

std::string root;
std::string dataFile;

void prepare()
{
    // Filled by prepare with a fresh scratch folder, which main removes after the benchmarks;
    // dataFile is set only there and is read by the SQLite3 benchmark.
    root = bench::scratchFolder("client-bench");
    const std::string instance = root + "/instance";
    tsqlite::Instance::init(instance, {"BENCHSRV", {}, {}});
    // The row count is kept as text because it is spliced into the recursive CTE's upper bound
    // below.
    const std::string rows = std::to_string(bench::envNumber("TSQLITE_BENCH_ROWS", 1000000));
    {
        // The session lives only in this block, so it is released before the data file is read
        // through ODBC.
        auto s = tsqlite::Session::open(instance, {});
        // The statements run in order and any error aborts, so USE ACC must come before CREATE
        // TABLE. With 1000000, the CTE yields x = 1..1000000, giving for example id 14, code
        // 'C14', amount 2.0, qty 14 and note 'note 14'. MAXRECURSION 0 lifts T-SQL's default
        // recursion limit, which a million rows would exceed.
        for (const std::string& sql : {std::string("CREATE DATABASE ACC"), std::string("USE ACC"),
                 std::string("CREATE TABLE Rows5(id int NOT NULL, code nvarchar(20), amount float, qty int, note "
                             "nvarchar(40))"),
                 "WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + rows
                     + ") INSERT INTO Rows5 SELECT x, 'C' + CAST(x AS varchar(10)), x / 7.0, x % 100, 'note ' + "
                       "CAST(x % 1000 AS varchar(5)) FROM n OPTION (MAXRECURSION 0)"}) {
            const auto out = s->run(sql);
            if (out.error) {
                fprintf(stderr, "%s\n", out.error->message().c_str());
                std::abort();
            }
        }
    }
    // This is the same file the SQLite3 driver opens, so both benchmarks read identical rows.
    dataFile = instance + "/DATA/ACC.mdf";
    const std::string odbc = root + "/odbc";
    fs::create_directories(odbc);
    QFile f(QString::fromStdString(odbc + "/odbcinst.ini"));
    f.open(QIODevice::WriteOnly);
    // One odbcinst.ini defines both DRIVER names that the two connection strings use.
    f.write(QString("[SQL Server]\nDriver=%1\nTsqliteInstances=%2\n\n[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/"
                    "odbc/libsqlite3odbc.so\n")
                .arg(QStringLiteral(TSQLITE_ODBC_DRIVER), QString::fromStdString(instance))
                .toUtf8());
    f.close();
    // This must be set before any Connection opens, so main calls prepare before the benchmarks
    // run.
    setenv("ODBCSYSINI", odbc.c_str(), 1);
}

// The connection opens outside the timed loop, so only the query and the walk to Eof are measured;
// reading field 1 on each row keeps the fetch from being optimised away.
void readAll(benchmark::State& state, const QString& connectionString)
{
    Connection c;
    c.ConnectionString = connectionString;
    c.Open();
    long rows = 0;
    for (auto _ : state) {
        Recordset rs;
        rs.Open("SELECT id, code, amount, qty, note FROM Rows5", c);
        for (; !rs.Eof(); rs.MoveNext()) {
            benchmark::DoNotOptimize(rs.Fields(1).Value);
            ++rows;
        }
    }
    // This is rows per iteration, so with one iteration it equals the table's row count.
    state.counters["rows"] = double(rows) / double(state.iterations());
}

void BM_ReadThroughTsqliteDriver(benchmark::State& state)
{
    readAll(state, "DRIVER={SQL Server};SERVER=BENCHSRV;DATABASE=ACC;Trusted_Connection=Yes");
}

void BM_ReadThroughSqliteOdbcDriver(benchmark::State& state)
{
    readAll(state, "DRIVER={SQLite3};Database=" + QString::fromStdString(dataFile));
}

} // namespace

BENCHMARK(BM_ReadThroughTsqliteDriver)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadThroughSqliteOdbcDriver)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at exit.
    fs::remove_all(root, ec);
    return 0;
}
