// The move form's procedure (moveDatabaseFiles through the project's client,
// unixODBC and the tsqlite driver) on a database of about 1 GB, into another
// folder on the same disk against `mv` of its two files there; and, when
// TSQLITE_BENCH_DIR2 names a folder on another disk, across disks against
// `cp` of the two files there and `rm` of the old ones. Size: TSQLITE_BENCH_MB
// (default 1024); folder: TSQLITE_BENCH_DIR. Every repetition starts from the
// same place: after each timed move the files are moved back, untimed.
#include "Instance.h"
#include "Session.h"
#include "Sqlite.h"
#include "common/Error.h"
#include "common/db/Connection.h"
#include "common/db/Recordset.h"
#include "procedures/MoveFiles.h"
#include "support/BenchProcess.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;
using namespace dbmaint;
using namespace dbmaint::procedures;

namespace {

std::string root, home; // home: the database's folder (the instance's DATA)
std::string twinHome; // the two plain files that mv, cp and rm work on
std::string otherDisk; // TSQLITE_BENCH_DIR2's scratch folder, "" without one

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "bench_move: " << what << "\n";
    std::exit(1);
}

std::unique_ptr<db::Connection> connectTo(const QString& database)
{
    auto c = std::make_unique<db::Connection>();
    c->ConnectionString = "DRIVER={SQL Server};SERVER=BENCHSRV;DATABASE=" + database + ";Trusted_Connection=Yes";
    c->CommandTimeout = 0;
    c->Open();
    return c;
}

void prepare()
{
    root = bench::scratchFolder("move-bench");
    const std::string instance = root + "/instance";
    tsqlite::Instance::init(instance, {"BENCHSRV", {}, {}});
    {
        auto s = tsqlite::Session::open(instance, {});
        const auto out = s->run("CREATE DATABASE Big");
        if (out.error)
            fail(out.error->message());
    }
    home = instance + "/DATA";
    tsqlite::Db(home + "/Big.mdf").exec(bench::bigTableSql());
    twinHome = root + "/twin";
    fs::create_directories(twinHome);
    fs::create_directories(root + "/moved");
    fs::copy_file(home + "/Big.mdf", twinHome + "/Big.mdf");
    fs::copy_file(home + "/Big_log.ldf", twinHome + "/Big_log.ldf");
    if (const char* dir2 = std::getenv("TSQLITE_BENCH_DIR2")) {
        otherDisk = (fs::path(dir2) / ("move-bench-" + std::to_string(getpid()))).string();
        fs::create_directories(otherDisk);
    }

    const std::string odbc = root + "/odbc";
    fs::create_directories(odbc);
    QFile f(QString::fromStdString(odbc + "/odbcinst.ini"));
    if (!f.open(QIODevice::WriteOnly))
        fail("cannot write " + odbc + "/odbcinst.ini");
    f.write(QString("[SQL Server]\nDriver=%1\nTsqliteInstances=%2\n")
                .arg(QStringLiteral(TSQLITE_ODBC_DRIVER), QString::fromStdString(instance))
                .toUtf8());
    f.close();
    setenv("ODBCSYSINI", odbc.c_str(), 1);
    setenv("ODBCINI", (root + "/user-odbc.ini").c_str(), 1);
}

// The move of Big's files from where the server has them into `folder`.
MovePlan planInto(db::Connection& c, const std::string& folder)
{
    MovePlan p;
    p.database = QStringLiteral("Big");
    db::Recordset rs;
    rs.Open(QStringLiteral("SELECT name, physical_name, type_desc FROM sys.master_files WHERE database_id = DB_ID(N'Big')"), c);
    for (; !rs.Eof(); rs.MoveNext()) {
        const bool log = rs.Fields(2).Value.toString() == QLatin1String("LOG");
        (log ? p.logLogical : p.dataLogical) = rs.Fields(0).Value.toString();
        (log ? p.oldLog : p.oldData) = rs.Fields(1).Value.toString();
    }
    p.newFolder = QString::fromStdString(folder) + "/";
    p.newDataName = QStringLiteral("Big.mdf");
    p.newLogName = QStringLiteral("Big_log.ldf");
    return p;
}

void moveWithProcedure(const std::string& folder)
{
    auto c = connectTo(QStringLiteral("master"));
    Reporter quiet;
    moveDatabaseFiles(*c, planInto(*c, folder), quiet, [] { return connectTo(QStringLiteral("master")); });
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MoveDatabaseFiles(benchmark::State& state, const std::string* target)
{
    for (auto _ : state) {
        try {
            state.PauseTiming(); // the form has its connection and the plan before the move
            auto c = connectTo(QStringLiteral("master"));
            const MovePlan plan = planInto(*c, *target);
            Reporter quiet;
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            moveDatabaseFiles(*c, plan, quiet, [] { return connectTo(QStringLiteral("master")); });
            state.SetIterationTime(since(t0));
            state.PauseTiming();
            c.reset();
            moveWithProcedure(home);
            state.ResumeTiming();
        } catch (const Error& e) {
            state.SkipWithError(e.description().toStdString().c_str());
            break;
        }
    }
    state.SetBytesProcessed(
        std::int64_t(state.iterations()) * std::int64_t(fs::file_size(home + "/Big.mdf") + fs::file_size(home + "/Big_log.ldf")));
}

// The plain tools on the twin files: `mv` into the folder on the same disk,
// `cp` and `rm` across disks.
void BM_PlainTools(benchmark::State& state, const std::string* target, bool acrossDisks)
{
    const std::string data = twinHome + "/Big.mdf", log = twinHome + "/Big_log.ldf";
    const std::string movedData = *target + "/Big.mdf", movedLog = *target + "/Big_log.ldf";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = acrossDisks ? bench::runProgram({"cp", data, log, *target + "/"}).exitCode == 0
                && bench::runProgram({"rm", data, log}).exitCode == 0
                                    : bench::runProgram({"mv", data, log, *target + "/"}).exitCode == 0;
        state.SetIterationTime(since(t0));
        if (!ok) {
            state.SkipWithError("the plain tools failed");
            break;
        }
        state.PauseTiming();
        if (bench::runProgram({"mv", movedData, movedLog, twinHome + "/"}).exitCode != 0) {
            state.SkipWithError("the twin files could not be put back");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(
        std::int64_t(state.iterations()) * std::int64_t(fs::file_size(data) + fs::file_size(log)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::initializeRepeated(argc, argv);
    prepare();
    static const std::string sameDisk = root + "/moved";
    const auto add = [](const std::string& name, auto fn, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), fn, args...)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    };
    add("MoveDatabaseFiles/same-disk", BM_MoveDatabaseFiles, &sameDisk);
    add("Mv/same-disk", BM_PlainTools, &sameDisk, false);
    if (!otherDisk.empty()) {
        add("MoveDatabaseFiles/across-disks", BM_MoveDatabaseFiles, &otherDisk);
        add("CpRm/across-disks", BM_PlainTools, &otherDisk, true);
    }
    bench::ComparingReporter reporter("MoveDatabaseFiles", {});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!otherDisk.empty())
        fs::remove_all(otherDisk, ec);
    return 0;
}
