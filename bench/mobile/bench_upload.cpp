// The mobile form's upload (uploadToRemote through the project's client,
// unixODBC and the tsqlite driver): a local mobile database of
// DBMAINT_BENCH_ROWS rows (default 1000000; also a tenth and a hundredth of
// that, so that the peak resident memory at the three sizes shows whether it
// stays flat) into MobileApp on a "remote" tsqlite instance (another machine,
// the SQL login sa), against the sqlite3 shell inserting the same rows into
// the same kind of file: a copy of the remote MobileApp's data file, fed a
// script of one INSERT per row with the values as the server stores them,
// one transaction per table, the table counted before and after as the upload
// counts it. That is the floor of the engine's own work (SQLite parsing and
// inserting each row, with the same constraints) without ODBC, the T-SQL
// translation or the conversion of values. (isql's batch input would go
// through the same driver, so the driver's own cost would stand on both sides.)
// After the first upload of each size, untimed, the remote rows are compared
// with the local ones, value for value.
//
// The local database has the mobile scripts' tables: 3 rows in Settings, 10
// in MobileUsers, the rest spread over PartyMaster (10%), SaleMast (45%),
// Collection (35%) and ItemMaster (10%). Every repetition starts from the
// same empty remote database: before each one, untimed, the remote data file
// is put back as the mobile scripts left it. Folder: TSQLITE_BENCH_DIR.
#include "common/Error.h"
#include "common/db/Connection.h"
#include "procedures/RemoteUpload.h"
#include "support/BenchProcess.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace dbmaint;
using namespace dbmaint::procedures;

namespace {

const std::string kAdmin = TSQLITE_ADMIN;
const std::string kKit = PRODUCT_KIT;
const QString kPassword = QStringLiteral("Upload.Bench1");

std::string root, remoteData, pristine;

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "bench_upload: " << what << "\n";
    std::exit(1);
}

void must(const std::vector<std::string>& args, const std::string& in = {})
{
    if (bench::runProgram(args, in, "/dev/null").exitCode != 0)
        fail("failed: " + args[0] + " " + (args.size() > 1 ? args[1] : std::string()) + " "
            + (args.size() > 2 ? args[2] : std::string()));
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void sqlExec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        fail(sql.substr(0, 200) + ": " + (error ? error : "?"));
}

struct Mobile {
    long rows = 0; // in the four large tables
    long long total = 0; // in every table
    QString database;
    std::string file; // the local database's data file
    std::string script; // the sqlite3 shell's inserts of the same rows
};

std::vector<Mobile> mobiles;

// Fills the local mobile database's file with `n` rows in the large tables,
// each value in the form the server stores it (datetimes as
// 'YYYY-MM-DD HH:MM:SS.mmm', numerics as numbers).
void fill(const std::string& file, long n)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        fail("cannot open " + file);
    const long parties = n / 10, sales = n * 45 / 100, collections = n * 35 / 100;
    const long items = n - parties - sales - collections;
    const auto upTo = [](long count) {
        return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT " + std::to_string(count) + ") ";
    };
    const std::string company = "'C' || (x % 3 + 1)";
    const std::string words = "substr('ACME TRADERS STEEL TEXTILE MOTORS AGENCY PHARMA EXPORT CEMENT PAPERS', "
                              "1 + (x * 7) % 60, 10 + x % 11)";
    sqlExec(db, "BEGIN");
    sqlExec(db, "INSERT INTO Settings(COID, WorkYear, ToDate, CompanyName, DataStatus) VALUES "
                "('C1', '2025-2026', '2026-03-31 00:00:00.000', 'ACME TRADERS', 'Cloud - 05 Dec 18:24'), "
                "('C2', '2025-2026', '2026-03-31 00:00:00.000', 'NORTH STEEL', 'Cloud - 05 Dec 18:24'), "
                "('C3', '2025-2026', '2026-03-31 00:00:00.000', 'CITY PHARMA', 'Cloud - 05 Dec 18:24')");
    sqlExec(db, upTo(10) + "INSERT INTO MobileUsers(MobileNo, UserName, Password, EncPassword) SELECT "
                    "printf('98%08d', x * 7919), 'USER ' || x, 'PW' || x, 'ZX' || hex(x * 31) || 'ZX' FROM c");
    sqlExec(db, upTo(parties) + "INSERT INTO PartyMaster(CoID, PartyCode, PartyName, Balance) SELECT " + company
            + ", printf('P%06d', x), CASE WHEN x % 50 = 0 THEN NULL ELSE " + words
            + " || ' ' || x END, round(((x * 7919) % 1000000) / 100.0 - 2000, 2) FROM c");
    sqlExec(db, upTo(sales) + "INSERT INTO SaleMast(CoID, WorkYear, BillNo, BillDate, PartyCode, Amount) SELECT " + company
            + ", '2025-2026', x, printf('%04d-%02d-%02d %02d:%02d:00.000', 2025 + (x % 12 < 3), (x % 12 + 3) % 12 + 1, "
              "(x / 12) % 28 + 1, (x / 13) % 24, x % 60), printf('P%06d', 1 + x % "
            + std::to_string(std::max(1L, parties)) + "), round(((x * 104729) % 10000000) / 100.0, 2) FROM c");
    sqlExec(db, upTo(collections) + "INSERT INTO Collection(CoID, WorkYear, IDNumber, BillNo, DebtorAmt) SELECT "
            + company + ", '2025-2026', printf('R%07d', x), CASE WHEN x % 20 = 0 THEN NULL ELSE x END, "
                        "round(((x * 15485863) % 5000000) / 100.0, 2) FROM c");
    sqlExec(db, upTo(items) + "INSERT INTO ItemMaster(CoID, WorkYear, ItemCode, ItemName) SELECT " + company
            + ", '2025-2026', printf('I%06d', x), " + words + " FROM c");
    sqlExec(db, "COMMIT");
    sqlite3_close(db);
}

// The remote tables' writable columns (all but the identity), as tsqlite keeps
// their definitions, in table order.
std::vector<std::pair<std::string, std::vector<std::string>>> remoteColumns(sqlite3* db)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
            "SELECT table_name, name FROM tsqlite_columns WHERE is_identity = 0 ORDER BY "
            "(SELECT rowid FROM sqlite_master WHERE name = table_name), ordinal",
            -1, &st, nullptr)
        != SQLITE_OK)
        fail(sqlite3_errmsg(db));
    while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        if (out.empty() || out.back().first != table)
            out.push_back({table, {}});
        out.back().second.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    return out;
}

// The sqlite3 shell's script: per table, in a transaction, the count before,
// one INSERT per local row with its values as stored, the count after.
long long writeScript(const std::string& localFile, const std::string& script)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(remoteData.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail("cannot open " + remoteData);
    const auto tables = remoteColumns(db);
    sqlite3_close(db);
    if (sqlite3_open_v2(localFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail("cannot open " + localFile);
    std::ofstream out(script, std::ios::binary);
    long long rows = 0;
    for (const auto& [table, columns] : tables) {
        std::string list, quoted;
        for (const std::string& c : columns) {
            list += (list.empty() ? "" : ",") + c;
            quoted += std::string(quoted.empty() ? "" : " || ',' || ") + "quote(" + c + ")";
        }
        out << "BEGIN;\nSELECT count(*) FROM " << table << ";\n";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT " + quoted + " FROM " + table).c_str(), -1, &st, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db));
        const std::string head = "INSERT INTO " + table + "(" + list + ") VALUES(";
        while (sqlite3_step(st) == SQLITE_ROW) {
            out << head << reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) << ");\n";
            ++rows;
        }
        sqlite3_finalize(st);
        out << "SELECT count(*) FROM " << table << ";\nCOMMIT;\n";
    }
    sqlite3_close(db);
    return rows;
}

// Whether the remote MobileApp holds exactly the local rows: the same number
// in every table and no row (its writable columns, compared byte for byte)
// that the other lacks. Prints the tables that differ.
bool sameRows(const std::string& localFile)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(remoteData.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail("cannot open " + remoteData);
    // The server's collation, which this connection lacks, as plain bytes: the check is exact.
    sqlite3_create_collation(db, "TSQL", SQLITE_UTF8, nullptr, [](void*, int a, const void* x, int b, const void* y) {
        const int n = std::memcmp(x, y, std::size_t(std::min(a, b)));
        return n != 0 ? n : a - b;
    });
    sqlExec(db, "ATTACH '" + localFile + "' AS here");
    bool same = true;
    for (const auto& [table, columns] : remoteColumns(db)) {
        std::string list;
        for (const std::string& c : columns)
            list += (list.empty() ? "" : ",") + c;
        const std::string sql = "SELECT (SELECT count(*) FROM main." + table + ") - (SELECT count(*) FROM here." + table
            + "), (SELECT count(*) FROM (SELECT " + list + " FROM main." + table + " EXCEPT SELECT " + list
            + " FROM here." + table + ")), (SELECT count(*) FROM (SELECT " + list + " FROM here." + table
            + " EXCEPT SELECT " + list + " FROM main." + table + "))";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW)
            fail(sql + ": " + sqlite3_errmsg(db));
        if (sqlite3_column_int64(st, 0) != 0 || sqlite3_column_int64(st, 1) != 0 || sqlite3_column_int64(st, 2) != 0) {
            std::cerr << "bench_upload: " << table << " differs: " << sqlite3_column_int64(st, 0)
                      << " rows more remotely, " << sqlite3_column_int64(st, 1) << " remote rows not here, "
                      << sqlite3_column_int64(st, 2) << " local rows not there\n";
            same = false;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return same;
}

void prepare()
{
    root = bench::scratchFolder("upload-bench");
    const std::string local = root + "/local", remote = root + "/remote", odbc = root + "/odbc";
    must({kAdmin, "init", local, "--server", "LOCALSRV"});
    must({kAdmin, "init", remote, "--server", "REMOTESRV", "--machine", "OTHERMACH", "--sa-password",
        kPassword.toStdString()});
    must({kAdmin, "register", odbc, local, remote});
    setenv("ODBCSYSINI", odbc.c_str(), 1);
    setenv("ODBCINI", (root + "/user-odbc.ini").c_str(), 1);

    // The remote MobileApp as the mobile scripts make it, kept aside to be put back.
    std::ofstream(root + "/create.sql") << "CREATE DATABASE MobileApp\nGO\n";
    must({kAdmin, "sql", remote}, root + "/create.sql");
    for (const char* script : {"/MobileTables.sql", "/MobileSP.sql"})
        must({kAdmin, "sql", remote, "--database", "MobileApp", "--login", "sa", "--password", kPassword.toStdString()},
            kKit + script);
    remoteData = remote + "/DATA/MobileApp.mdf";
    pristine = root + "/pristine.mdf";
    fs::copy_file(remoteData, pristine);

    const long rows = bench::envNumber("DBMAINT_BENCH_ROWS", 1000000);
    for (long n : {std::max(1L, rows / 100), std::max(1L, rows / 10), rows}) {
        Mobile m;
        m.rows = n;
        m.database = QStringLiteral("MOB%1").arg(n);
        std::cerr << "making the local " << m.database.toStdString() << " (" << n << " rows)...\n";
        std::ofstream(root + "/create.sql") << "CREATE DATABASE " << m.database.toStdString() << "\nGO\n";
        must({kAdmin, "sql", local}, root + "/create.sql");
        must({kAdmin, "sql", local, "--database", m.database.toStdString()}, kKit + "/MobileTables.sql");
        m.file = local + "/DATA/" + m.database.toStdString() + ".mdf";
        fill(m.file, n);
        m.script = root + "/" + m.database.toStdString() + ".sql";
        m.total = writeScript(m.file, m.script);
        mobiles.push_back(m);
    }
}

std::unique_ptr<db::Connection> open(const QString& connectionString)
{
    auto c = std::make_unique<db::Connection>();
    c->ConnectionString = connectionString;
    c->CommandTimeout = 0;
    c->Open();
    return c;
}

std::unique_ptr<db::Connection> remoteTo(const QString& database)
{
    return open(remoteConnectionString(QStringLiteral("SQLOLEDB"), QStringLiteral("REMOTESRV"), database,
        QStringLiteral("sa"), kPassword));
}

// The remote MobileApp back to its empty tables: detached, its data file
// replaced by the one the scripts made, attached again.
void emptyRemote()
{
    auto server = remoteTo(QStringLiteral("master"));
    server->Execute(QStringLiteral("sp_detach_db MobileApp"));
    fs::copy_file(pristine, remoteData, fs::copy_options::overwrite_existing);
    const QString data = QString::fromStdString(remoteData);
    QString log = data;
    log.replace(QStringLiteral(".mdf"), QStringLiteral("_log.ldf"));
    server->Execute(QStringLiteral("sp_attach_db MobileApp,'") + data + QStringLiteral("','") + log + QStringLiteral("'"));
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double cpuNow()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::set<const Mobile*> checked;

void BM_Upload(benchmark::State& state, const Mobile* m)
{
    qint64 rows = 0;
    double peakMb = 0, startMb = 0, cpu = 0;
    for (auto _ : state) {
        try {
            state.PauseTiming(); // the form opens both connections before the upload starts
            emptyRemote();
            auto remote = remoteTo(QStringLiteral("MobileApp"));
            auto local = open(QStringLiteral("DRIVER={SQL Server};SERVER=LOCALSRV;DATABASE=%1;Trusted_Connection=Yes")
                                  .arg(m->database));
            Reporter quiet;
            bench::resetPeakMemory();
            startMb = double(bench::selfStatusKb("VmRSS")) / 1024;
            const double cpu0 = cpuNow();
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            const Upload up = uploadToRemote(*remote, *local, QStringLiteral("MobileApp"), quiet);
            state.SetIterationTime(since(t0));
            cpu = cpuNow() - cpu0;
            peakMb = double(bench::selfStatusKb("VmHWM")) / 1024;
            rows = 0;
            for (const auto& t : up.tables)
                rows += t.second;
            if (rows != m->total) {
                state.SkipWithError(("uploaded " + std::to_string(rows) + " rows of " + std::to_string(m->total)).c_str());
                break;
            }
            // The rows themselves, once per size (untimed): what was measured wrote the right thing.
            state.PauseTiming();
            remote.reset();
            local.reset();
            if (!checked.count(m) && !sameRows(m->file)) {
                state.SkipWithError("the remote rows differ from the local ones");
                break;
            }
            checked.insert(m);
            state.ResumeTiming();
        } catch (const Error& e) {
            state.SkipWithError(e.description().toStdString().c_str());
            break;
        }
    }
    state.counters["rows"] = double(rows);
    state.counters["cpu_s"] = cpu;
    state.counters["rss_start_MB"] = startMb;
    state.counters["peak_rss_MB"] = peakMb;
}

void BM_Sqlite3Shell(benchmark::State& state, const Mobile* m)
{
    const std::string target = root + "/raw-MobileApp.mdf", out = root + "/raw.out";
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(pristine, target, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const bench::ChildRun run = bench::runProgram({"sqlite3", "-bail", target}, m->script, out);
        state.SetIterationTime(since(t0));
        if (run.exitCode != 0) {
            state.SkipWithError(("the sqlite3 shell failed: " + readFile(out).substr(0, 300)).c_str());
            break;
        }
        cpu = run.cpuSeconds;
    }
    state.counters["rows"] = double(m->total);
    state.counters["cpu_s"] = cpu;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::initializeRepeated(argc, argv);
    prepare();
    for (const Mobile& m : mobiles) {
        const std::string rows = "/rows:" + std::to_string(m.rows);
        benchmark::RegisterBenchmark(("Upload" + rows).c_str(), BM_Upload, &m)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("Sqlite3Shell" + rows).c_str(), BM_Sqlite3Shell, &m)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    bench::ComparingReporter reporter("Upload", {"peak_rss_MB"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
