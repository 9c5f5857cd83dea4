// The database half of an install, as the install runs it (planUpdate,
// checkUpdatePossible, rebuildMaster from the new scripts, triggers off,
// copyTables, triggers on, swapDatabases) through the project's client,
// unixODBC and the tsqlite driver, on a generated customer database; against
// the raw SQL work the sqlite3 shell does on the same kind of files: a new
// file with the schema the rebuild produced, the live file attached, one
// INSERT INTO t(cols) SELECT cols FROM live.t ORDER BY RecordNo per table
// with the same column lists, then the four renames of the swap.
//
// Two sizes: DBMAINT_BENCH_ROWS rows in the large tables (default 1000000)
// and a tenth of that, so that the peak resident memory of the two shows
// whether it stays flat in the database's size. Folder: TSQLITE_BENCH_DIR.
// Every repetition starts from the same live database: after each one the
// kept files are put back under the live names.
#include "common/Error.h"
#include "common/db/Connection.h"
#include "procedures/CopyTables.h"
#include "procedures/MasterDatabase.h"
#include "procedures/Swap.h"
#include "support/BenchProcess.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace dbmaint;
using namespace dbmaint::procedures;

namespace {

const QString kServer = QStringLiteral("BENCHSRV");
const std::string kAdmin = TSQLITE_ADMIN;
const std::string kKit = PRODUCT_KIT;

std::string root, instance;

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "bench_install: " << what << "\n";
    std::exit(1);
}

void must(const std::vector<std::string>& args, const std::string& in = {}, const std::string& out = {})
{
    if (bench::runProgram(args, in, out).exitCode != 0)
        fail("failed: " + args[0] + " " + (args.size() > 1 ? args[1] : std::string()));
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::unique_ptr<db::Connection> connectTo(const QString& database)
{
    auto c = std::make_unique<db::Connection>();
    c->ConnectionString = QStringLiteral("DRIVER={SQL Server};SERVER=%1;DATABASE=%2;Trusted_Connection=Yes")
                              .arg(kServer, database);
    c->CommandTimeout = 0;
    c->Open();
    return c;
}

// Shows nothing; counts what the install would show.
class QuietReporter : public Reporter {
public:
    void log(const QString&) override { ++lines; }
    void tell(const QString& text, bool) override { told = text; }
    qint64 lines = 0;
    QString told;
};

// One table as the copy takes it: the columns both versions have but
// RECORDNO and ID, in the live table's order.
struct TableCopy {
    std::string table, columns;
    bool byRecordNo = false;
};

struct Customer {
    long rows = 0;
    QString name;
    std::string data, log; // the live files in the instance
    std::string rawFolder, rawScript; // the sqlite3 shell's twin of the live files, and its work
};

std::vector<Customer> customers;

std::vector<std::string> column(sqlite3* db, const std::string& sql, const std::string& bind = {})
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        fail(sql + ": " + sqlite3_errmsg(db));
    if (!bind.empty())
        sqlite3_bind_text(st, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// The copy's table list and column lists, read from the two files as copyTables
// reads them from the server's catalogue.
std::vector<TableCopy> copiesBetween(const std::string& liveFile, const std::string& rebuiltFile)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(rebuiltFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail("cannot open " + rebuiltFile);
    sqlite3_exec(db, ("ATTACH '" + liveFile + "' AS live").c_str(), nullptr, nullptr, nullptr);
    const std::string user = " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'tsqlite\\_%' ESCAPE '\\'";
    std::vector<TableCopy> out;
    for (const std::string& t :
        column(db, "SELECT name FROM live.sqlite_master WHERE type = 'table'" + user + " ORDER BY name COLLATE NOCASE")) {
        if (t == "dtproperties")
            continue;
        const auto target = column(db, "SELECT name FROM pragma_table_info(?, 'main') ORDER BY cid", t);
        if (target.empty())
            continue;
        TableCopy c {t, {}, false};
        for (const std::string& col : column(db, "SELECT name FROM pragma_table_info(?, 'live') ORDER BY cid", t)) {
            if (std::none_of(target.begin(), target.end(), [&](const std::string& x) { return equalsNoCase(x, col); }))
                continue;
            if (equalsNoCase(col, "RecordNo"))
                c.byRecordNo = true;
            else if (!equalsNoCase(col, "ID"))
                c.columns += (c.columns.empty() ? "" : ",") + col;
        }
        if (!c.columns.empty())
            out.push_back(c);
    }
    sqlite3_close(db);
    return out;
}

// The rebuilt database's SQLite schema, as the sqlite3 shell can take it:
// tsqlite's metadata tables (kept table definitions, procedure texts) left
// out, and with them the triggers, whose switch is one of those tables (the
// copy runs with the triggers off); the server's collation, which the shell
// does not have, as NOCASE (case-insensitive like it, as cheap).
std::string rawSchema(const std::string& rebuiltFile)
{
    const std::string out = root + "/schema.out";
    must({"sqlite3", "-bail", rebuiltFile,
             "SELECT sql || ';' FROM sqlite_master WHERE sql IS NOT NULL AND type <> 'trigger' AND name NOT LIKE "
             "'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'tsqlite\\_%' ESCAPE '\\' ORDER BY rowid"},
        {}, out);
    std::string schema = readFile(out);
    fs::remove(out);
    for (std::size_t at = 0; (at = schema.find("COLLATE TSQL", at)) != std::string::npos;)
        schema.replace(at, 12, "COLLATE NOCASE");
    return schema;
}

void prepare()
{
    root = bench::scratchFolder("install-bench");
    instance = root + "/instance";
    const std::string odbc = root + "/odbc";
    must({kAdmin, "init", instance, "--server", kServer.toStdString()}, {}, "/dev/null");
    must({kAdmin, "register", odbc, instance}, {}, "/dev/null");
    setenv("ODBCSYSINI", odbc.c_str(), 1);
    setenv("ODBCINI", (root + "/user-odbc.ini").c_str(), 1);

    const long rows = bench::envNumber("DBMAINT_BENCH_ROWS", 1000000);
    for (long n : {std::max(1L, rows / 10), rows}) {
        Customer c;
        c.rows = n;
        c.name = QStringLiteral("CUST%1").arg(n);
        std::cerr << "generating " << c.name.toStdString() << " (" << n << " rows)...\n";
        must({kAdmin, "generate", instance, "--database", c.name.toStdString(), "--tables", kKit + "/Script(Tables).sql",
                 "--procedures", kKit + "/Script(Sp).sql", "--rows", std::to_string(n)},
            {}, "/dev/null");
        c.data = instance + "/DATA/" + c.name.toStdString() + ".mdf";
        c.log = instance + "/DATA/" + c.name.toStdString() + "_log.ldf";
        if (!fs::exists(c.data) || !fs::exists(c.log))
            fail("the generated database is not at " + c.data);
        c.rawFolder = root + "/raw-" + c.name.toStdString();
        fs::create_directories(c.rawFolder);
        fs::copy_file(c.data, c.rawFolder + "/" + c.name.toStdString() + ".mdf");
        fs::copy_file(c.log, c.rawFolder + "/" + c.name.toStdString() + "_log.ldf");
        customers.push_back(c);
    }

    // One rebuild, untimed, for the schema the sqlite3 shell creates and the
    // column lists it copies; then ZephraMaster goes again.
    std::string schema;
    std::vector<TableCopy> copies;
    {
        QuietReporter r;
        auto main = connectTo(customers.front().name);
        const auto plan = planUpdate(*main, customers.front().name, QDateTime::currentDateTime(), r, UpdateStyle::Install);
        if (!plan)
            fail(r.told.toStdString());
        auto master = rebuildMaster(*main, *plan, kServer, QStringLiteral("BENCHPC"),
            QString::fromStdString(kKit + "/v2/Script(Tables).sql"), QString::fromStdString(kKit + "/v2/Script(Sp).sql"),
            r, UpdateStyle::Install);
        master.reset();
        schema = rawSchema(plan->newDataFile.toStdString());
        copies = copiesBetween(customers.front().data, plan->newDataFile.toStdString());
        main->Execute(QStringLiteral("USE master"));
        main->Execute(QStringLiteral("DROP DATABASE ZephraMaster"));
    }
    for (Customer& c : customers) {
        std::string script = schema + "ATTACH '" + c.rawFolder + "/" + c.name.toStdString() + ".mdf' AS live;\n";
        for (const TableCopy& t : copies)
            script += "INSERT INTO " + t.table + "(" + t.columns + ") SELECT " + t.columns + " FROM live." + t.table
                + (t.byRecordNo ? " ORDER BY RecordNo" : "") + ";\n";
        script += "SELECT total_changes();\n";
        c.rawScript = c.rawFolder + "/work.sql";
        std::ofstream(c.rawScript) << script;
    }
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The live database back on its old files, as before the install.
void putBack(const Customer& c, const UpdatePlan& plan)
{
    auto server = connectTo(QStringLiteral("master"));
    server->Execute(QStringLiteral("sp_detach_db ") + c.name);
    fs::remove(plan.dataPath.toStdString());
    fs::remove(plan.logPath.toStdString());
    fs::rename(plan.keptDataFile.toStdString(), plan.dataPath.toStdString());
    fs::rename(plan.keptLogFile.toStdString(), plan.logPath.toStdString());
    server->Execute(QStringLiteral("sp_attach_db ") + c.name + QStringLiteral(",'") + plan.dataPath
        + QStringLiteral("','") + plan.logPath + QStringLiteral("'"));
}

// Processor time of this process (the client and the driver with its engine), in seconds.
double cpuNow()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_Install(benchmark::State& state, const Customer* c)
{
    qint64 rows = 0;
    double peakMb = 0, startMb = 0, cpu = 0;
    // The wall time of the parts: plan and checks, the rebuild, the copy with
    // the triggers off and on again, the swap.
    double prepareS = 0, rebuildS = 0, copyS = 0, swapS = 0;
    for (auto _ : state) {
        QuietReporter r;
        std::optional<UpdatePlan> plan;
        try {
            state.PauseTiming(); // the form's connection is open before the install starts
            auto main = connectTo(c->name);
            bench::resetPeakMemory();
            startMb = double(bench::selfStatusKb("VmRSS")) / 1024;
            const double cpu0 = cpuNow();
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            plan = planUpdate(*main, c->name, QDateTime::currentDateTime(), r, UpdateStyle::Install);
            if (!plan) {
                state.SkipWithError(r.told.toStdString().c_str());
                break;
            }
            checkUpdatePossible(*main, *plan, {});
            prepareS = since(t0);
            auto master = rebuildMaster(*main, *plan, kServer, QStringLiteral("BENCHPC"),
                QString::fromStdString(kKit + "/v2/Script(Tables).sql"),
                QString::fromStdString(kKit + "/v2/Script(Sp).sql"), r, UpdateStyle::Install);
            rebuildS = since(t0) - prepareS;
            setTriggers(*master, false, r, UpdateStyle::Install);
            rows = copyTables(*main, *master, c->name, CopyVariant::install(), r).rows;
            setTriggers(*master, true, r, UpdateStyle::Install);
            copyS = since(t0) - prepareS - rebuildS;
            swapDatabases(*main, *master, *plan, r, UpdateStyle::Install,
                [] { return connectTo(QStringLiteral("master")); });
            state.SetIterationTime(since(t0));
            swapS = since(t0) - prepareS - rebuildS - copyS;
            cpu = cpuNow() - cpu0;
            peakMb = double(bench::selfStatusKb("VmHWM")) / 1024;
            state.PauseTiming();
        } catch (const Error& e) {
            state.SkipWithError(e.description().toStdString().c_str());
            break;
        }
        try {
            putBack(*c, *plan);
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("putting the live database back: ") + e.what()).c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["rows_copied"] = double(rows);
    state.counters["cpu_s"] = cpu;
    state.counters["rss_start_MB"] = startMb;
    state.counters["peak_rss_MB"] = peakMb;
    state.counters["plan_s"] = prepareS;
    state.counters["rebuild_s"] = rebuildS;
    state.counters["copy_s"] = copyS;
    state.counters["swap_s"] = swapS;
}

void BM_RawSqlite3Shell(benchmark::State& state, const Customer* c)
{
    const std::string name = c->name.toStdString();
    const std::string live = c->rawFolder + "/" + name + ".mdf", liveLog = c->rawFolder + "/" + name + "_log.ldf";
    const std::string fresh = c->rawFolder + "/ZephraMAster.MDF", freshLog = c->rawFolder + "/ZephraMAster_LOG.LDF";
    const std::string out = c->rawFolder + "/work.out";
    double rows = 0, cpu = 0;
    for (auto _ : state) {
        const std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("ddMMyyyyHHmm")).toStdString();
        const std::string kept = c->rawFolder + "/" + name + stamp + ".MDF",
                          keptLog = c->rawFolder + "/" + name + stamp + "_LOG.LDF";
        const auto t0 = std::chrono::steady_clock::now();
        const bench::ChildRun run = bench::runProgram({"sqlite3", "-bail", fresh}, c->rawScript, out);
        std::ofstream(freshLog).put('\n');
        fs::rename(live, kept);
        fs::rename(liveLog, keptLog);
        fs::rename(fresh, live);
        fs::rename(freshLog, liveLog);
        state.SetIterationTime(since(t0));
        state.PauseTiming();
        if (run.exitCode != 0) {
            state.SkipWithError(("the sqlite3 shell failed: " + readFile(out)).c_str());
            break;
        }
        rows = std::atof(readFile(out).c_str());
        cpu = run.cpuSeconds;
        fs::remove(live);
        fs::remove(liveLog);
        fs::rename(kept, live);
        fs::rename(keptLog, liveLog);
        state.ResumeTiming();
    }
    state.counters["rows_copied"] = rows;
    state.counters["cpu_s"] = cpu;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::initializeRepeated(argc, argv);
    prepare();
    for (const Customer& c : customers) {
        const std::string rows = "/rows:" + std::to_string(c.rows);
        benchmark::RegisterBenchmark(("Install" + rows).c_str(), BM_Install, &c)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("RawSqlite3Shell" + rows).c_str(), BM_RawSqlite3Shell, &c)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    bench::ComparingReporter reporter("Install", {"peak_rss_MB"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
