// DownloadFile against `curl -o` of the same URL from the vendor stand-in on
// loopback, and UnZip against `unzip -o` of the same archive. Size of the
// archive's content: TRANSFER_BENCH_MB (default 200); folder: TSQLITE_BENCH_DIR.
#include "VendorServer.h"
#include "common/files/Files.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

std::string root;
std::unique_ptr<vendor::VendorServer> server;
QString url;

// Writes the payload, packs it as the archive's single entry in served/, then starts the server on
// that folder; the URL uses the port that start() returns.
void prepare()
{
    root = bench::scratchFolder("transfer-bench");
    fs::create_directories(root + "/served");
    // Megabytes become bytes, so the default of 200 gives 209715200, half of it random and half
    // text.
    const long size = bench::envNumber("TRANSFER_BENCH_MB", 200) * 1024 * 1024;
    {
        // Half random (does not compress), half text (does): like a program and its documents.
        std::mt19937_64 rng(7);
        QFile f(QString::fromStdString(root + "/payload.bin"));
        f.open(QIODevice::WriteOnly);
        // Each block is 65536 eight-byte words, which is 512 KiB. With the default size, the
        // random half is exactly 200 blocks.
        std::vector<std::uint64_t> block(1 << 16);
        for (long written = 0; written < size / 2; written += long(block.size() * 8)) {
            for (auto& v : block)
                v = rng();
            f.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * 8));
        }
        const QByteArray line = "Zephra accounting: ledger line with amounts 12345.67 and dates 05/12/2026\n";
        // The text loop writes whole lines, so it can pass half the size by less than one line.
        for (long written = 0; written < size / 2; written += line.size())
            f.write(line);
    }
    int err = 0;
    zip_t* z = zip_open((root + "/served/Big.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // Offset 0 with length -1 takes the whole payload file. libzip reads that file when zip_close
    // writes the archive.
    zip_file_add(z, "ZEPHRA09.EXE", zip_source_file(z, (root + "/payload.bin").c_str(), 0, -1), ZIP_FL_OVERWRITE);
    zip_close(z);
    server = std::make_unique<vendor::VendorServer>(root + "/served", vendor::VendorOptions());
    // start() returns the port, which is formatted into the URL that both download benchmarks
    // fetch.
    url = QStringLiteral("http://127.0.0.1:%1/DOWNLOAD/Big.zip").arg(server->start());
}

void BM_DownloadFile(benchmark::State& state)
{
    const QString target = QString::fromStdString(root + "/down.zip");
    for (auto _ : state) {
        if (!dbmaint::files::DownloadFile(url, target))
            state.SkipWithError("download failed");
        // Removing the downloaded file is untimed, so each timed download writes a new file.
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
    }
}

void BM_CurlCommand(benchmark::State& state)
{
    // Single quotes keep the paths whole for the shell, and -s silences curl's progress output.
    const std::string cmd = "curl -s -o '" + root + "/curl.zip' '" + url.toStdString() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("curl failed");
        state.PauseTiming();
        fs::remove(root + "/curl.zip");
        state.ResumeTiming();
    }
}

void BM_UnZip(benchmark::State& state)
{
    const QString out = QString::fromStdString(root + "/ours");
    for (auto _ : state) {
        dbmaint::files::UnZip(QString::fromStdString(root + "/served/Big.zip"), out);
        state.PauseTiming();
        // The extracted folder is removed untimed, so every UnZip writes into an empty target.
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
}

void BM_UnzipCommand(benchmark::State& state)
{
    // -o overwrites without asking and -q silences the listing, so the command never waits on
    // input.
    const std::string cmd = "unzip -o -q '" + root + "/served/Big.zip' -d '" + root + "/theirs'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("unzip failed");
        state.PauseTiming();
        fs::remove_all(root + "/theirs");
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_DownloadFile)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCommand)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnZip)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipCommand)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The server stops before its served folder is deleted with root.
    server.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
