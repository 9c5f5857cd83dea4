#pragma once
// What the benchmarks share: a scratch folder on the disk under test, sizes from the
// environment, the `cp` they compare against, and the table that makes a data file big.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// A new folder under TSQLITE_BENCH_DIR (the system's temporary folder when unset).
inline std::string scratchFolder(const std::string& prefix)
{
    const char* base = std::getenv("TSQLITE_BENCH_DIR");
    std::string pattern
        = (std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) / (prefix + "-XXXXXX"))
              .string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// A whole number from the environment, or the fallback when it is unset.
inline long envNumber(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atol(v) : fallback;
}

// `cp` alone leaves the copy in the page cache; a backup is on disk when it returns, so the
// fair comparison flushes that one file too.
inline bool cpFile(const std::string& from, const std::string& to, bool flush)
{
    const std::string cmd = "cp '" + from + "' '" + to + "'" + (flush ? " && sync '" + to + "'" : std::string());
    return std::system(cmd.c_str()) == 0;
}

// SQLite script of a table Data of about TSQLITE_BENCH_MB megabytes (default 1024), 1 KB a row.
inline std::string bigTableSql()
{
    const long rows = envNumber("TSQLITE_BENCH_MB", 1024) * 1024;
    return "CREATE TABLE Data(id INTEGER PRIMARY KEY, payload BLOB);"
           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT "
        + std::to_string(rows) + ") INSERT INTO Data SELECT x, randomblob(1000) FROM c;";
}

} // namespace bench
