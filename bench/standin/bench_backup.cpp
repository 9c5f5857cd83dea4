// BACKUP DATABASE against a plain `cp` of the data file on the same disk, and
// catalogue queries against the size of the data. The database size comes from
// TSQLITE_BENCH_MB (default 1024).
#include "Instance.h"
#include "Session.h"
#include "Sqlite.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Fixture {
    std::string root, dir;
    std::unique_ptr<tsqlite::Session> session;

    Fixture()
    {
        const char* base = std::getenv("TSQLITE_BENCH_DIR");
        std::string pattern
            = (fs::path(base ? base : fs::temp_directory_path().string()) / "tsqlite-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        dir = root + "/instance";
        tsqlite::Instance::init(dir, {});
        tsqlite::OpenOptions o;
        o.program = "bench";
        session = tsqlite::Session::open(dir, o);
        session->run("CREATE DATABASE Small\nCREATE DATABASE Big");
        const char* mb = std::getenv("TSQLITE_BENCH_MB");
        const long rows = (mb ? std::atol(mb) : 1024) * 1024; // ~1 KB a row
        tsqlite::Db big(dir + "/DATA/Big.mdf");
        big.exec("CREATE TABLE Data(id INTEGER PRIMARY KEY, payload BLOB);"
                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT "
            + std::to_string(rows) + ") INSERT INTO Data SELECT x, randomblob(1000) FROM c;");
    }
    ~Fixture()
    {
        session.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// `cp` alone leaves the copy in the page cache; BACKUP is on disk when it
// returns, so the fair comparison is `cp` followed by flushing that one file.
void copyWithCp(benchmark::State& state, bool flush)
{
    Fixture& f = fixture();
    const std::string target = f.root + "/copy.mdf";
    for (auto _ : state) {
        const std::string cmd
            = "cp '" + f.dir + "/DATA/Big.mdf' '" + target + "'" + (flush ? " && sync '" + target + "'" : "");
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("cp failed");
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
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
        const auto out = f.session->run("BACKUP DATABASE Big TO  DISK = '" + target + "' WITH NOFORMAT");
        if (out.error)
            state.SkipWithError(out.error->message().c_str());
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(fs::file_size(f.dir + "/DATA/Big.mdf")));
}

void catalogueQuery(benchmark::State& state, const char* database)
{
    Fixture& f = fixture();
    const std::string sql = std::string("SELECT name,physical_name FROM sys.master_files WHERE database_id = "
                                        "DB_ID(N'")
        + database + "') AND type_desc = 'ROWS'";
    for (auto _ : state) {
        const auto out = f.session->run(sql);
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
BENCHMARK(BM_CopyDataFileWithCpAndSync)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupDatabase)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogueQuerySmallDatabase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogueQueryBigDatabase)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
