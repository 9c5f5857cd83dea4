// The archive the copy of the system files makes: ZipFolder on the scratch
// folder holding the six files of master, msdb and model (pattern empty,
// overwrite on, as copyAllSystemFiles calls it), against the `zip` command on
// the same six files at the same deflate level, 6 (zip's default; ZipFolder
// deflates its large files at zlib's 6). The files are made like database
// files, about 3:1 compressible: 8 KB pages of rows (codes and names from a
// small word list as UTF-16 text, amounts, dates, some GUIDs, now and then a
// blob of random bytes) with free space at the end of the page, some pages
// never used, some of random bytes; the logs hold records of the same rows
// and a tail never written. Size of the six together: DBMAINT_BENCH_ZIP_MB
// (default 384); folder: TSQLITE_BENCH_DIR. Each repetition writes a new
// archive (the one before is removed, untimed); neither flushes it to disk.
#include "common/files/FileError.h"
#include "common/files/Files.h"
#include "support/BenchProcess.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QString>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string root, folder, outFolder;
std::vector<std::string> files;
std::int64_t totalBytes = 0;

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "bench_system_zip: " << what << "\n";
    std::exit(1);
}

// A small fast generator (xorshift64*), the same bytes on every run.
struct Random {
    std::uint64_t s;
    std::uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1DULL;
    }
    std::uint32_t below(std::uint32_t n) { return std::uint32_t(next() % n); }
    void fill(char* at, std::size_t n)
    {
        for (std::size_t i = 0; i < n; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(at + i, &v, std::min<std::size_t>(8, n - i));
        }
    }
};

const std::array<const char*, 48> kWords = {"ACME", "TRADERS", "STEEL", "TEXTILES", "MOTORS", "AGENCY", "PHARMA",
    "EXPORTS", "CEMENT", "PAPER", "MILLS", "FOODS", "DAIRY", "ELECTRIC", "HARDWARE", "STORES", "LOGISTICS",
    "TRANSPORT", "CHEMICALS", "PLASTICS", "GARMENTS", "JEWELLERS", "BUILDERS", "SUPPLY", "NORTH", "SOUTH", "EAST",
    "WEST", "CITY", "GENERAL", "NATIONAL", "UNITED", "SONS", "BROTHERS", "INDUSTRIES", "ENTERPRISES", "LIMITED",
    "PRIVATE", "SALES", "PURCHASE", "RECEIPT", "PAYMENT", "JOURNAL", "CONTRA", "OPENING", "CLOSING", "BALANCE",
    "INVOICE"};

// One row as a page stores it: a small header, an id, a code, a name of two
// or three words, an amount, a date, sometimes a GUID, now and then a blob.
std::size_t putRow(Random& r, char* at, std::size_t room, std::uint32_t id)
{
    char row[640];
    std::size_t n = 0;
    const auto put = [&](const void* p, std::size_t len) {
        std::memcpy(row + n, p, len);
        n += len;
    };
    const std::uint32_t header = 0x00300010;
    put(&header, 4);
    put(&id, 4);
    // Text as nvarchar keeps it: UTF-16, a zero byte beside every letter.
    const auto putText = [&](const char* text, int len) {
        for (int i = 0; i < len; ++i) {
            row[n++] = text[i];
            row[n++] = 0;
        }
    };
    char text[160];
    putText(text, std::snprintf(text, sizeof text, "C%06u", r.below(20000)));
    putText(text,
        std::snprintf(text, sizeof text, "%s %s %s", kWords[r.below(kWords.size())], kWords[r.below(kWords.size())],
            r.below(2) ? kWords[r.below(kWords.size())] : ""));
    const std::int64_t amount = std::int64_t(r.below(10000000)) * 100;
    put(&amount, 8);
    const std::uint32_t date[2] = {45000 + r.below(1500), r.below(86400) * 300};
    put(date, 8);
    if (r.below(4) == 0) { // a uniqueidentifier column
        char guid[16];
        r.fill(guid, sizeof guid);
        put(guid, sizeof guid);
    }
    if (r.below(16) == 0) {
        char blob[200];
        const std::size_t b = 40 + r.below(120);
        r.fill(blob, b);
        put(blob, b);
    }
    if (n > room)
        return 0;
    std::memcpy(at, row, n);
    return n;
}

// One 8 KB data page: header, rows up to its fill, free space, slot array.
void dataPage(Random& r, char* page, std::uint32_t pageNo, std::uint32_t& nextId)
{
    constexpr std::size_t kPage = 8192, kHeader = 96;
    std::memset(page, 0, kPage);
    const std::uint32_t kind = r.below(100);
    if (kind < 5) // allocated, never used
        return;
    if (kind < 8) { // a page of text or image data stored off the row
        r.fill(page, kPage);
        return;
    }
    std::memcpy(page, &pageNo, 4);
    r.fill(page + 8, 16); // the page's log sequence number and checksum
    const std::size_t fill = kPage * (55 + r.below(45)) / 100;
    std::size_t used = kHeader;
    std::uint16_t rowCount = 0;
    while (used < fill) {
        const std::size_t n = putRow(r, page + used, fill - used, nextId);
        if (n == 0)
            break;
        ++nextId;
        const auto offset = std::uint16_t(used);
        std::memcpy(page + kPage - 2 * (rowCount + 1), &offset, 2);
        ++rowCount;
        used += n;
    }
    std::memcpy(page + 4, &rowCount, 2);
}

// One 8 KB stretch of log: records (a header with its log sequence number,
// then the row it wrote), or, when not `used`, never written (zeros).
void logBlock(Random& r, char* block, std::uint64_t& lsn, bool used)
{
    constexpr std::size_t kBlock = 8192;
    std::memset(block, 0, kBlock);
    if (!used)
        return;
    std::size_t at = 0;
    std::uint32_t id = r.below(1000000);
    while (at + 48 < kBlock) {
        std::memcpy(block + at, &lsn, 8);
        ++lsn;
        const std::uint16_t op = std::uint16_t(r.below(6));
        std::memcpy(block + at + 8, &op, 2);
        r.fill(block + at + 10, 6); // transaction id
        at += 16;
        const std::size_t n = putRow(r, block + at, kBlock - at, id++);
        if (n == 0)
            break;
        at += n;
    }
}

void writeFile(const std::string& path, std::int64_t bytes, bool log, std::uint64_t seed)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        fail("cannot write " + path);
    Random r {seed};
    std::vector<char> page(8192);
    std::uint32_t nextId = 1;
    std::uint64_t lsn = seed << 32;
    const std::int64_t pages = std::max<std::int64_t>(1, bytes / 8192);
    for (std::int64_t p = 0; p < pages; ++p) {
        if (log)
            logBlock(r, page.data(), lsn, p < pages * 3 / 4);
        else
            dataPage(r, page.data(), std::uint32_t(p), nextId);
        if (std::fwrite(page.data(), 1, page.size(), f) != page.size())
            fail("cannot write " + path);
    }
    std::fclose(f);
}

void prepare()
{
    root = bench::scratchFolder("system-zip-bench");
    folder = root + "/SQLsystemFiles";
    outFolder = root + "/out";
    fs::create_directories(folder);
    fs::create_directories(outFolder);
    const std::int64_t total = std::int64_t(bench::envNumber("DBMAINT_BENCH_ZIP_MB", 384)) << 20;
    // The share of each file (in hundredths): msdb's data (the backup and job
    // history) is the largest, master's and model's smaller, the logs smaller still.
    const struct {
        const char* name;
        int share;
        bool log;
    } mix[] = {{"master.mdf", 14, false}, {"mastlog.ldf", 6, true}, {"MSDBData.mdf", 52, false},
        {"MSDBLog.ldf", 14, true}, {"model.mdf", 9, false}, {"modellog.ldf", 5, true}};
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    for (const auto& m : mix) {
        const std::string path = folder + "/" + m.name;
        writeFile(path, total * m.share / 100, m.log, seed += 0x1234567);
        files.push_back(path);
        totalBytes += std::int64_t(fs::file_size(path));
    }
    std::cerr << "six system files, " << (totalBytes >> 20) << " MB in all, in " << folder << "\n";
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

void BM_ZipFolder(benchmark::State& state)
{
    const std::string archive = outFolder + "/SQLsystemFiles0512261824.ZIP";
    double cpu = 0, peakMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(archive);
        bench::resetPeakMemory();
        const double cpu0 = cpuNow();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        try {
            dbmaint::files::ZipFolder(QString::fromStdString(folder), QString::fromStdString(archive), QString(), true);
        } catch (const dbmaint::files::FileError& e) {
            state.SkipWithError(e.description().toStdString().c_str());
            break;
        }
        state.SetIterationTime(since(t0));
        cpu = cpuNow() - cpu0;
        peakMb = double(bench::selfStatusKb("VmHWM")) / 1024;
    }
    state.counters["archive_MB"] = fs::exists(archive) ? double(fs::file_size(archive)) / (1 << 20) : 0;
    state.counters["cpu_s"] = cpu;
    state.counters["peak_rss_MB"] = peakMb;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * totalBytes);
}

// `zip` at `level`, the paths left out of the names (-j) as ZipFolder names
// its entries, quietly.
void BM_Zip(benchmark::State& state, int level)
{
    const std::string archive = outFolder + "/zip" + std::to_string(level) + ".zip";
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(archive); // zip would add to an archive that exists
        std::vector<std::string> args = {"zip", "-q", "-j", "-" + std::to_string(level), archive};
        args.insert(args.end(), files.begin(), files.end());
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const bench::ChildRun run = bench::runProgram(args);
        state.SetIterationTime(since(t0));
        if (run.exitCode != 0) {
            state.SkipWithError("zip failed");
            break;
        }
        cpu = run.cpuSeconds;
    }
    state.counters["archive_MB"] = fs::exists(archive) ? double(fs::file_size(archive)) / (1 << 20) : 0;
    state.counters["cpu_s"] = cpu;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * totalBytes);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::initializeRepeated(argc, argv);
    prepare();
    const auto add = [](const std::string& name, auto fn, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), fn, args...)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    };
    add("ZipFolder/system-files", BM_ZipFolder);
    add("Zip-6/system-files", BM_Zip, 6);
    bench::ComparingReporter reporter("ZipFolder", {"peak_rss_MB"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
