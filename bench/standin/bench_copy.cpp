// The install's table copy (INSERT INTO DB.dbo.T(cols)Select cols From
// OTHER.dbo.T Order by RecordNo) through tsqlite, against the same copy done
// by the sqlite3 shell directly on the same files. Rows: TSQLITE_BENCH_ROWS
// (default 1000000).
#include "Instance.h"
#include "Session.h"
#include "support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// RecordNo is left out because it is an IDENTITY column, so the target table numbers the copied
// rows itself.
const char* const kColumns = "CoID,WorkYear,BillNo,PartyCode,Amount,BillDate";

// Creates ACC and ZephraMaster with the identical SaleMast table and fills only ACC, so each
// benchmark copies ACC's rows into an emptied ZephraMaster.
struct Fixture {
    std::string root, dir;
    std::unique_ptr<tsqlite::Session> session;

    Fixture()
    {
        root = bench::scratchFolder("tsqlite-copy");
        dir = root + "/instance";
        tsqlite::Instance::init(dir, {});
        tsqlite::OpenOptions o;
        o.program = "bench";
        session = tsqlite::Session::open(dir, o);
        const std::string rows = std::to_string(bench::envNumber("TSQLITE_BENCH_ROWS", 1000000));
        const std::string table = "CREATE TABLE [dbo].[SaleMast]([RecordNo] [int] IDENTITY(1,1) NOT NULL, [CoID] "
                                  "[nvarchar](10) NOT NULL, [WorkYear] [nvarchar](9) NOT NULL, [BillNo] [int] NOT "
                                  "NULL, [PartyCode] [nvarchar](20) NULL, [Amount] [numeric](18, 2) NULL, [BillDate] "
                                  "[datetime] NULL) ON [PRIMARY]";
        // Every setup statement goes through must(), so any failure aborts the program before a
        // benchmark starts.
        must("CREATE DATABASE ACC\nCREATE DATABASE ZephraMaster");
        must("USE ZephraMaster");
        must(table);
        must("USE ACC");
        must(table);
        // The recursive CTE yields x = 1 to rows, and MAXRECURSION 0 lets it recurse that deep.
        // For x = 1234, the row is CoID 'C1', BillNo 1234, PartyCode 'P234', Amount 12.34, and a
        // BillDate 139 days after 2024-04-01.
        must("WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + rows + ") INSERT INTO SaleMast("
            + kColumns
            + ") SELECT 'C' + CAST(x % 3 AS varchar(2)), '2024-2025', x, 'P' + CAST(x % 1000 AS varchar(5)), "
              "(x % 100000) / 100.0, DATEADD(dd, x % 365, '2024-04-01') FROM n OPTION (MAXRECURSION 0)");
    }
    ~Fixture()
    {
        session.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // On error, prints the statement and the message to stderr and aborts, since a failed setup or
    // copy would make the timings meaningless.
    void must(const std::string& sql)
    {
        const auto out = session->run(sql);
        if (out.error) {
            fprintf(stderr, "%s\n-> %s\n", sql.c_str(), out.error->message().c_str());
            std::abort();
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_CopyThroughTsqlite(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Emptying the target is left outside the timing, so only the cross-database INSERT ...
        // SELECT is measured.
        state.PauseTiming();
        f.must("Delete FROM ZephraMaster.dbo.SaleMast");
        state.ResumeTiming();
        f.must(std::string("INSERT INTO ZephraMaster.dbo.SaleMast(") + kColumns + ")Select " + kColumns
            + " From ACC.dbo.SaleMast Order by RecordNo");
    }
}

void BM_CopyWithSqlite3Shell(benchmark::State& state)
{
    Fixture& f = fixture();
    // Both paths are the databases' data files, which the shell opens directly as SQLite files.
    const std::string target = f.dir + "/DATA/ZephraMaster.mdf", source = f.dir + "/DATA/ACC.mdf";
    for (auto _ : state) {
        state.PauseTiming();
        f.must("Delete FROM ZephraMaster.dbo.SaleMast");
        state.ResumeTiming();
        // The target is opened and the source is attached as src. The table is named without dbo
        // because the shell sees plain SQLite schemas. The timing includes starting the shell
        // process.
        const std::string cmd = "sqlite3 '" + target + "' \"ATTACH '" + source + "' AS src; INSERT INTO SaleMast("
            + kColumns + ") SELECT " + kColumns + " FROM src.SaleMast ORDER BY RecordNo;\"";
        // A nonzero exit status from std::system, including a shell that could not be found, marks
        // the run as failed instead of aborting.
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("the sqlite3 shell failed");
    }
}

} // namespace

// Real time is used because the shell variant does its work in a child process, whose processor
// time this process does not count.
BENCHMARK(BM_CopyThroughTsqlite)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyWithSqlite3Shell)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
