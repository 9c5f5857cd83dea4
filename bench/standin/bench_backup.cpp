// BACKUP DATABASE against a plain `cp` of the data file on the same disk, and
// catalogue queries against the size of the data. The database size comes from
// TSQLITE_BENCH_MB (default 1024).
#include "Instance.h"
#include "Session.h"
#include "Sqlite.h"
#include "support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Builds one scratch instance holding the databases Small and Big. Its destructor removes the
// whole scratch folder.
struct Fixture {
    std::string root, dir;
    std::unique_ptr<tsqlite::Session> session;

    Fixture()
    {
        root = bench::scratchFolder("tsqlite-bench");
        dir = root + "/instance";
        tsqlite::Instance::init(dir, {});
        tsqlite::OpenOptions o;
        o.program = "bench";
        session = tsqlite::Session::open(dir, o);
        session->run("CREATE DATABASE Small\nCREATE DATABASE Big");
        // Big is filled by running bench::bigTableSql() on its data file path directly, not
        // through the session. Small gets no table here, so the two catalogue benchmarks differ
        // mainly in how much data the database holds.
        tsqlite::Db(dir + "/DATA/Big.mdf").exec(bench::bigTableSql());
    }
    ~Fixture()
    {
        // The session is destroyed before the folder it works in is removed. The error_code
        // overload of remove_all keeps a failed removal from throwing out of a destructor.
        session.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture()
{
    // The function-local static is built on first use and shared by every benchmark in the run, so
    // the costly setup happens once and is torn down at exit.
    static Fixture f;
    return f;
}

// Each iteration times one bench::cpFile copy of Big's data file, with `flush` passed through to
// choose the variant. The copy is then deleted outside the timed part, so every iteration writes
// to a target that does not yet exist.
void copyWithCp(benchmark::State& state, bool flush)
{
    Fixture& f = fixture();
    const std::string target = f.root + "/copy.mdf";
    for (auto _ : state) {
        if (!bench::cpFile(f.dir + "/DATA/Big.mdf", target, flush))
            state.SkipWithError("cp failed");
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    // The rate counts the source file's size once per iteration. For example, one iteration of a
    // 500 MB file reports 500 MB per measured time.
    state.SetBytesProcessed(state.iterations() * std::int64_t(fs::file_size(f.dir + "/DATA/Big.mdf")));
}

void BM_CopyDataFileWithCp(benchmark::State& state)
{
    copyWithCp(state, false);
}
void BM_CopyDataFileWithCpAndSync(benchmark::State& state)
{
    copyWithCp(state, true);
}

void BM_BackupDatabase(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::string target = f.root + "/Big.bak";
    for (auto _ : state) {
        // This follows the same pattern as the cp runs, so the backup also always writes a fresh
        // target file.
        const auto out = f.session->run("BACKUP DATABASE Big TO  DISK = '" + target + "' WITH NOFORMAT");
        if (out.error)
            state.SkipWithError(out.error->message().c_str());
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    // The rate uses the data file's size, not the backup's, so its bytes per second compare
    // directly with the cp benchmarks.
    state.SetBytesProcessed(state.iterations() * std::int64_t(fs::file_size(f.dir + "/DATA/Big.mdf")));
}

void catalogueQuery(benchmark::State& state, const char* database)
{
    Fixture& f = fixture();
    // The query is built once, outside the timed loop. It selects the ROWS file entry of one
    // database, looked up by DB_ID.
    const std::string sql = std::string("SELECT name,physical_name FROM sys.master_files WHERE database_id = "
                                        "DB_ID(N'")
        + database + "') AND type_desc = 'ROWS'";
    for (auto _ : state) {
        const auto out = f.session->run(sql);
        // Passing the row count to DoNotOptimize keeps the result in use, so the query's result is
        // not treated as unused.
        benchmark::DoNotOptimize(out.items.size());
    }
}

void BM_CatalogueQuerySmallDatabase(benchmark::State& state)
{
    catalogueQuery(state, "Small");
}
void BM_CatalogueQueryBigDatabase(benchmark::State& state)
{
    catalogueQuery(state, "Big");
}

} // namespace

// Interleaved, so that both copies meet the same page cache and disk state.
BENCHMARK(BM_CopyDataFileWithCp)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration per repetition, with three repetitions in real time, since much of this work is
// disk I/O rather than this process's processor time.
BENCHMARK(BM_CopyDataFileWithCpAndSync)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupDatabase)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// The catalogue queries are cheap, so the library chooses the iteration count.
BENCHMARK(BM_CatalogueQuerySmallDatabase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogueQueryBigDatabase)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
