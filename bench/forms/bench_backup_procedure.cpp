// The backup form's procedure (sub_Backup through the client and the ODBC
// driver) on a database of about 1 GB, against `cp` of its data file on the
// same disk, with and without flushing the copy (a backup is on disk when it
// returns). Size: TSQLITE_BENCH_MB (default 1024); folder: TSQLITE_BENCH_DIR.
#include "Instance.h"
#include "Session.h"
#include "Sqlite.h"
#include "common/db/Connection.h"
#include "procedures/Backup.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string root, dataFile;
// This connection is opened once in prepare and shared by every backup repetition. main resets it
// before root is removed.
std::unique_ptr<dbmaint::db::Connection> connection;

void prepare()
{
    root = bench::scratchFolder("backup-bench");
    const std::string instance = root + "/instance";
    tsqlite::Instance::init(instance, {"BENCHSRV", {}, {}});
    {
        auto s = tsqlite::Session::open(instance, {});
        // The data file is then filled directly through tsqlite::Db rather than through the
        // session.
        s->run("CREATE DATABASE Big");
    }
    dataFile = instance + "/DATA/Big.mdf";
    tsqlite::Db(dataFile).exec(bench::bigTableSql());
    const std::string odbc = root + "/odbc";
    fs::create_directories(odbc);
    // This folder is created here because both kinds of benchmark write into it and clearBackups
    // iterates over it.
    fs::create_directories(root + "/backups");
    QFile f(QString::fromStdString(odbc + "/odbcinst.ini"));
    f.open(QIODevice::WriteOnly);
    f.write(QString("[SQL Server]\nDriver=%1\nTsqliteInstances=%2\n")
                .arg(QStringLiteral(TSQLITE_ODBC_DRIVER), QString::fromStdString(instance))
                .toUtf8());
    f.close();
    // The variable must be set before Open below, so the driver name in the connection string
    // resolves.
    setenv("ODBCSYSINI", odbc.c_str(), 1);
    connection = std::make_unique<dbmaint::db::Connection>();
    connection->ConnectionString = "DRIVER={SQL Server};SERVER=BENCHSRV;DATABASE=Big;Trusted_Connection=Yes";
    connection->CommandTimeout = 0;
    connection->Open();
}

// Deletes each entry in backups but keeps the folder, so the next repetition starts from an empty
// one.
void clearBackups()
{
    for (const auto& e : fs::directory_iterator(root + "/backups"))
        fs::remove(e.path());
}

void copy(benchmark::State& state, bool flush)
{
    for (auto _ : state) {
        const std::string target = root + "/backups/copy.mdf";
        // flush is passed through to cpFile, which lets the two cp variants differ only in that
        // flag.
        if (!bench::cpFile(dataFile, target, flush))
            state.SkipWithError("cp failed");
        state.PauseTiming();
        clearBackups();
        state.ResumeTiming();
    }
}

void BM_CpOfTheDataFile(benchmark::State& state)
{
    copy(state, false);
}
void BM_CpOfTheDataFileFlushed(benchmark::State& state)
{
    copy(state, true);
}

void BM_BackupThroughTheFormsProcedure(benchmark::State& state)
{
    for (auto _ : state) {
        // The output folder ends with a slash. Clearing the backups afterwards is untimed, like
        // the cp runs.
        dbmaint::procedures::sub_Backup(*connection, QString::fromStdString(root + "/backups/"), "Big", "Big");
        state.PauseTiming();
        clearBackups();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_CpOfTheDataFile)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpOfTheDataFileFlushed)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupThroughTheFormsProcedure)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The connection closes before the instance folder under root is deleted.
    connection.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
