/*
 * Writes database backups as sets appended one after another to a single file, and reads them back
 * for RESTORE in its database, HEADERONLY, FILELISTONLY and VERIFYONLY forms. Each set is the
 * 8-byte marker, a 4-byte header length, newline-separated key=value header text, an 8-byte image
 * length and the raw bytes of the data file, with both lengths in host byte order. A data file is
 * copied while a SQLite read transaction is held on it, so the image is one committed state.
 * readSets walks the framing to find each image; restore copies one out, checks it and renames it
 * into place.
 */
#include "Backup.h"

#include "Error.h"
#include "Functions.h"
#include "Lexer.h"
#include "Sqlite.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tsqlite {

namespace {

// Starts every set; readSets rejects a set whose first 8 bytes differ from these.
constexpr char kMagic[8] = {'T', 'S', 'Q', 'L', 'B', 'A', 'K', '1'};
// Page counts are rounded up: 20000 bytes give (20000 + 8191) / 8192 = 3 pages.
constexpr std::uint64_t kPage = 8192; // pages reported in messages, as SQL Server counts them

// Owns one descriptor and closes it on scope exit, also when a copy or check throws; a negative
// value from a failed open is held but not closed. Copying is deleted so two owners cannot close
// the same descriptor.
class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// write may take fewer bytes than asked, so the loop advances past what was written until all n
// bytes are out; an interrupted call is retried and any other failure becomes error 3202 naming
// `what`.
void writeAll(int fd, const void* data, std::size_t n, const std::string& what)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw SqlError(3202, "Write on \"" + what + "\" failed: " + std::strerror(errno), "HY000");
        }
        p += w;
        n -= std::size_t(w);
    }
}

// Fills exactly n bytes or throws; end of file before n bytes (read returning 0) is reported as a
// malformed media family, error 3241, the error readSets gives for bad framing.
void readAll(int fd, void* data, std::size_t n, const std::string& what)
{
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            throw SqlError(3241,
                "The media family on device '" + what
                    + "' is incorrectly formed. SQL Server cannot "
                      "process this media family.");
        p += r;
        n -= std::size_t(r);
    }
}

// Copies `length` bytes from `in` (at its offset) to `out`, in the kernel where it can.
void copyBytes(int in, int out, std::uint64_t length, const std::string& what)
{
    while (length > 0) {
        // With null offsets copy_file_range reads and writes at both descriptors' current
        // positions and advances them, which is why restore seeks the backup descriptor to the
        // image first; each call asks for at most 1 GiB (1 << 30).
        const ssize_t n
            = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(std::min<std::uint64_t>(length, 1 << 30)), 0);
        if (n > 0) {
            length -= std::uint64_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes copied means the source ended before `length` bytes arrived.
        if (n == 0)
            throw SqlError(3203, "Read on \"" + what + "\" failed: unexpected end of file.", "HY000");
        // Not supported between these files: copy through a buffer.
        std::vector<char> buf(1 << 20);
        // The buffered copy takes over from the offsets the kernel copy left and moves all
        // remaining bytes, so the outer loop ends right after it.
        while (length > 0) {
            const ssize_t r = ::read(in, buf.data(), std::size_t(std::min<std::uint64_t>(length, buf.size())));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                throw SqlError(3203, "Read on \"" + what + "\" failed.", "HY000");
            writeAll(out, buf.data(), std::size_t(r), what);
            length -= std::uint64_t(r);
        }
    }
}

// A read transaction on a SQLite file: while it is held no writer can change
// the file, so its bytes are a consistent copy.
class ReadSnapshot {
public:
    // BEGIN alone is deferred and takes no lock, so the read of sqlite_master is what opens the
    // read transaction before the constructor returns.
    explicit ReadSnapshot(const std::string& path)
        : db_(path)
    {
        db_.exec("BEGIN; SELECT count(*) FROM sqlite_master;");
    }
    // COMMIT ends the read transaction; its result is not checked, so the destructor cannot throw.
    ~ReadSnapshot() { sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr); }

private:
    Db db_;
};

// The snapshot is taken before the file is opened and sized, and lives until the copy returns, so
// the size from fstat and the copied bytes come from one committed state. O_EXCL makes the open
// fail rather than overwrite an existing target.
void copyFileConsistently(const std::string& from, const std::string& to)
{
    ReadSnapshot snapshot(from);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw errors::cannotOpenFile(from);
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0)
        throw errors::fileExists(to);
    struct stat st { };
    ::fstat(in.get(), &st);
    copyBytes(in.get(), out.get(), std::uint64_t(st.st_size), to);
}

// One parsed set: its header keys and where its image lies in the backup file.
struct SetHeader {
    std::map<std::string, std::string> values;
    std::uint64_t imageOffset = 0;
    std::uint64_t imageLength = 0;
    // An absent key yields an empty string, so callers read missing fields as empty text.
    std::string get(const std::string& k) const
    {
        const auto it = values.find(k);
        return it == values.end() ? std::string() : it->second;
    }
};

// Returns the sets in file order, so index p - 1 is backup position p; an empty file gives an
// empty list. Any framing error throws 3241 for the whole file.
std::vector<SetHeader> readSets(const std::string& file)
{
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw SqlError(3201,
            "Cannot open backup device '" + file
                + "'. Operating system error 2(The system cannot find the file specified.).");
    struct stat st { };
    ::fstat(fd.get(), &st);
    std::vector<SetHeader> sets;
    std::uint64_t offset = 0;
    // Each pass reads one set's framing, then seeks past its image to the next set's marker.
    while (offset < std::uint64_t(st.st_size)) {
        char magic[8];
        readAll(fd.get(), magic, 8, file);
        if (std::memcmp(magic, kMagic, 8) != 0)
            throw SqlError(3241,
                "The media family on device '" + file
                    + "' is incorrectly formed. SQL Server cannot process this media family.");
        std::uint32_t headerLength = 0;
        readAll(fd.get(), &headerLength, 4, file);
        // A header longer than 1 MiB is refused before the string is allocated for it.
        if (headerLength > (1u << 20))
            throw SqlError(3241, "The media family on device '" + file + "' is incorrectly formed.");
        std::string header(headerLength, '\0');
        readAll(fd.get(), header.data(), headerLength, file);
        std::uint64_t imageLength = 0;
        readAll(fd.get(), &imageLength, 8, file);
        SetHeader h;
        std::size_t pos = 0;
        // The header is split at '\n'; the key is the text before the first '=', a line without
        // '=' is skipped and a repeated key keeps its last value.
        while (pos < header.size()) {
            const std::size_t nl = header.find('\n', pos);
            const std::string line = header.substr(pos, nl - pos);
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos)
                h.values[line.substr(0, eq)] = line.substr(eq + 1);
            pos = nl == std::string::npos ? header.size() : nl + 1;
        }
        // Example: a set at offset 0 with a 200-byte header has its image at 0 + 8 + 4 + 200 + 8 =
        // 220, and a 16384-byte image puts the next set at 16604.
        h.imageOffset = offset + 8 + 4 + headerLength + 8;
        h.imageLength = imageLength;
        offset = h.imageOffset + imageLength;
        // An image that runs past the end of the file means the set is truncated.
        if (offset > std::uint64_t(st.st_size))
            throw SqlError(
                3241, "The media family on device '" + file + "' is incorrectly formed (a set is cut short).");
        ::lseek(fd.get(), off_t(offset), SEEK_SET);
        sets.push_back(std::move(h));
    }
    return sets;
}

// Formats the closing sentence of BACKUP and RESTORE: 16 MiB in 2 seconds gives "2048 pages in
// 2.000 seconds (8.000 MB/sec).". A zero duration reports 0 MB/sec instead of dividing by zero.
std::string rate(std::uint64_t bytes, double seconds)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%llu pages in %.3f seconds (%.3f MB/sec).",
        (unsigned long long)((bytes + kPage - 1) / kPage), seconds,
        seconds > 0 ? double(bytes) / 1048576.0 / seconds : 0.0);
    return buf;
}

} // namespace

// The data file starts as a consistent copy of the instance's model file; then the logical names
// are written into it and the log file is made. If either later step throws, the new data file is
// removed (removal errors ignored), because the O_EXCL copy would otherwise refuse a retry, and
// the exception is rethrown.
void createDatabaseFiles(const Instance& instance, const std::string& mdf, const std::string& ldf,
    const std::string& dataLogical, const std::string& logLogical, const std::string& database)
{
    copyFileConsistently(instance.modelPath(), mdf);
    try {
        recordLogicalNames(mdf, dataLogical, logLogical);
        writeLogFile(ldf, database);
    } catch (...) {
        std::error_code ec;
        fs::remove(mdf, ec);
        throw;
    }
}

// Starts from the defaults, database "Sales" giving "Sales" and "Sales_log"; a ROWS row of
// tsqlite_fileinfo replaces the first, a row of any other type the second, later rows winning. Any
// SqlError while opening or querying leaves the defaults.
std::pair<std::string, std::string> logicalNames(const std::string& mdf, const std::string& database)
{
    std::pair<std::string, std::string> names{database, database + "_log"};
    try {
        Db db(mdf);
        Stmt s(db.get(), "SELECT type_desc, name FROM tsqlite_fileinfo");
        while (s.step())
            (s.text(0) == "ROWS" ? names.first : names.second) = s.text(1);
    } catch (const SqlError&) {
        // A file without the record keeps the default names.
    }
    return names;
}

// Appends one set to `file`, then records it in msdb.backupset and builds the message. The
// catalogue row is written only after the set is fsynced, so a failure on the way leaves neither a
// row nor a partial set.
std::string backupDatabase(const Instance& instance, Catalog& catalog, const DatabaseInfo& db, const std::string& file)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string startText = nowText();
    const auto files = catalog.files(db.id);
    FileInfo data, log;
    // Any type other than ROWS counts as the log; with several files of one type, the last listed
    // wins.
    for (const FileInfo& f : files)
        (f.type == "ROWS" ? data : log) = f;
    int position = 1;
    // readSets also checks the existing file, so a malformed one throws before anything is
    // appended. Example: a file holding two sets gives position 3.
    if (fs::exists(file))
        position = int(readSets(file).size()) + 1; // NOFORMAT/NOINIT: append a new set
    // O_APPEND puts every write at the end, so earlier sets are never overwritten.
    Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (out.get() < 0)
        throw SqlError(3201,
            "Cannot open backup device '" + file + "'. Operating system error " + std::to_string(errno) + "("
                + std::strerror(errno) + ").");
    std::uint64_t imageLength = 0;
    // The length before this set, where the truncation in the handler below cuts the file back to.
    const off_t before = ::lseek(out.get(), 0, SEEK_END);
    try {
        ReadSnapshot snapshot(data.openPath);
        Fd in(::open(data.openPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0)
            throw errors::cannotOpenFile(data.openPath);
        struct stat st { };
        ::fstat(in.get(), &st);
        // The image length comes from fstat under the snapshot and is written before the bytes;
        // copyBytes throws if the file yields fewer.
        imageLength = std::uint64_t(st.st_size);
        std::string header = "database=" + db.name + "\nposition=" + std::to_string(position) + "\nstart=" + startText
            + "\ndata_logical=" + data.logicalName + "\nlog_logical=" + log.logicalName
            + "\ndata_path=" + data.physicalName + "\nlog_path=" + log.physicalName
            + "\nserver=" + instance.serverName() + "\nmachine=" + instance.machineName() + "\n";
        // Both lengths are written as raw host-order integers, matching the types readSets reads
        // them into.
        const std::uint32_t headerLength = std::uint32_t(header.size());
        // The whole framing goes out in one writeAll before the image bytes.
        std::string prefix(kMagic, 8);
        prefix.append(reinterpret_cast<const char*>(&headerLength), 4);
        prefix += header;
        prefix.append(reinterpret_cast<const char*>(&imageLength), 8);
        writeAll(out.get(), prefix.data(), prefix.size(), file);
        copyBytes(in.get(), out.get(), imageLength, file);
        if (::fsync(out.get()) != 0) // a backup must be on disk when it is reported done
            throw SqlError(3202, "Write on \"" + file + "\" failed: " + std::strerror(errno), "HY000");
    } catch (...) {
        // Leave the file as it was before this set.
        if (::ftruncate(out.get(), before) != 0) { }
        throw;
    }
    const std::string finishText = nowText();
    // backup_size is the image length alone, without the set's framing; type 'D' is a full
    // database backup.
    Stmt(catalog.db().get(),
        "INSERT INTO msdb.backupset(database_name,backup_start_date,backup_finish_date,type,"
        "position,physical_device_name,server_name,machine_name,backup_size) "
        "VALUES(?,?,?,'D',?,?,?,?,?)")
        .bind(1, db.name)
        .bind(2, startText)
        .bind(3, finishText)
        .bind(4, position)
        .bind(5, file)
        .bind(6, instance.serverName())
        .bind(7, instance.machineName())
        .bind(8, std::int64_t(imageLength))
        .run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Pages are rounded up, so an 8193-byte image reports 2 pages.
    return "Processed " + std::to_string((imageLength + kPage - 1) / kPage) + " pages for database '" + db.name
        + "', file '" + data.logicalName + "' on file " + std::to_string(position)
        + ".\nBACKUP DATABASE successfully processed " + rate(imageLength, seconds);
}

// Every mode first reads all sets' framing. HEADERONLY describes every set; the other modes pick
// set r.position. FILELISTONLY returns the recorded names, VERIFYONLY extracts the image to a
// temporary file and checks it, and a full restore checks conflicts, chooses paths, extracts
// beside the data path, verifies, then replaces the catalogue entry.
RestoreResult restoreDatabase(const Instance& instance, Catalog& catalog, const RestoreRequest& r)
{
    (void)instance;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<SetHeader> sets = readSets(r.file);
    RestoreResult result;
    if (r.mode == RestoreRequest::Mode::HeaderOnly) {
        const auto col = [](const char* n, const char* type) { return describeDeclared(n, type); };
        result.rows.columns
            = {col("BackupName", "nvarchar(128)"), col("BackupType", "smallint"), col("DatabaseName", "nvarchar(128)"),
                col("Position", "smallint"), col("BackupStartDate", "datetime"), col("BackupFinishDate", "datetime"),
                col("ServerName", "nvarchar(128)"), col("MachineName", "nvarchar(128)"), col("BackupSize", "bigint")};
        // One row per set: BackupName is null, BackupType 1, and the start time fills both date
        // columns because a set records no finish time. atoll turns a missing or non-numeric
        // position into 0.
        for (const SetHeader& h : sets)
            result.rows.rows.push_back({Cell::null(), Cell::of(1), Cell::of(h.get("database")),
                Cell::of(std::atoll(h.get("position").c_str())), Cell::of(h.get("start")), Cell::of(h.get("start")),
                Cell::of(h.get("server")), Cell::of(h.get("machine")), Cell::of(std::int64_t(h.imageLength))});
        return result;
    }
    // Positions are 1-based: with two sets only 1 and 2 are accepted, and 0 or 3 gives 4038.
    if (r.position < 1 || std::size_t(r.position) > sets.size())
        throw SqlError(4038, "Cannot find file ID " + std::to_string(r.position) + " on device '" + r.file + "'.");
    const SetHeader& set = sets[std::size_t(r.position) - 1];
    if (r.mode == RestoreRequest::Mode::FileListOnly) {
        result.rows.columns = {describeDeclared("LogicalName", "nvarchar(128)"),
            describeDeclared("PhysicalName", "nvarchar(260)"), describeDeclared("Type", "char(1)")};
        result.rows.rows.push_back(
            {Cell::of(set.get("data_logical")), Cell::of(set.get("data_path")), Cell::of(std::string("D"))});
        result.rows.rows.push_back(
            {Cell::of(set.get("log_logical")), Cell::of(set.get("log_path")), Cell::of(std::string("L"))});
        return result;
    }
    // The image must be a readable database: check its header and integrity.
    const auto extract = [&](const std::string& to) {
        Fd in(::open(r.file.c_str(), O_RDONLY | O_CLOEXEC));
        Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (in.get() < 0 || out.get() < 0)
            throw SqlError(3201,
                "Cannot open backup device '" + to + "'. Operating system error " + std::to_string(errno) + "("
                    + std::strerror(errno) + ").");
        ::lseek(in.get(), off_t(set.imageOffset), SEEK_SET);
        copyBytes(in.get(), out.get(), set.imageLength, r.file);
        if (::fsync(out.get()) != 0)
            throw SqlError(3202, "Write on \"" + to + "\" failed.", "HY000");
    };
    // quick_check returns a single row "ok" for a sound file; any other first row, or none, is
    // error 3189. The T-SQL functions are registered first, because checking indexes on text
    // columns evaluates their collation.
    const auto verify = [&](const std::string& path) {
        Db db(path);
        registerTsqlFunctions(db.get()); // indexes on text columns use the server's collation
        Stmt s(db.get(), "PRAGMA quick_check");
        if (!s.step() || s.text(0) != "ok")
            throw SqlError(3189, "Damage to the backup set was detected.", "HY000");
    };
    if (r.mode == RestoreRequest::Mode::VerifyOnly) {
        // The process id keeps verifies from different processes apart; the file is removed
        // whether the check passes or throws.
        const std::string tmp = fs::temp_directory_path() / ("tsqlite-verify-" + std::to_string(::getpid()) + ".mdf");
        extract(tmp);
        try {
            verify(tmp);
        } catch (...) {
            fs::remove(tmp);
            throw;
        }
        fs::remove(tmp);
        result.message = "The backup set on file " + std::to_string(r.position) + " is valid.";
        return result;
    }

    // The target name comes from the request and may differ from the database named in the set.
    const auto existing = catalog.database(r.database);
    // Without REPLACE an existing target is refused: 3159 when its name equals the set's database
    // name, ignoring case, otherwise 3154.
    if (existing && !r.replace)
        throw SqlError(iequals(existing->name, set.get("database")) ? 3159 : 3154,
            iequals(existing->name, set.get("database"))
                ? "The tail of the log for the database \"" + existing->name
                    + "\" has not been backed up. Use WITH REPLACE to overwrite it."
                : "The backup set holds a backup of a database other than the existing '" + existing->name
                    + "' database.");
    // Databases with ids 1 to 4 are refused even with REPLACE.
    if (existing && existing->id <= 4)
        throw SqlError(3108, "To restore the master database here, use tsqlite-admin.");
    // Paths are chosen in rising priority: those recorded in the set, then the existing target's
    // current files, then each MOVE; a MOVE naming neither logical name is error 3234.
    std::string dataPath = set.get("data_path"), logPath = set.get("log_path");
    if (existing)
        for (const FileInfo& f : catalog.files(existing->id))
            (f.type == "ROWS" ? dataPath : logPath) = f.physicalName;
    for (const auto& [logical, path] : r.moves) {
        if (iequals(logical, set.get("data_logical")))
            dataPath = path;
        else if (iequals(logical, set.get("log_logical")))
            logPath = path;
        else
            throw SqlError(3234,
                "Logical file '" + logical + "' is not part of database '" + r.database
                    + "'. Use RESTORE FILELISTONLY to list the logical file names.");
    }
    // A file used by another database is never overwritten; a file used by no database only with
    // REPLACE; the existing target's own files always may be.
    for (const std::string& path : {dataPath, logPath}) {
        const auto user = catalog.databaseUsingFile(path);
        if (user && !(existing && iequals(*user, existing->name)))
            throw SqlError(
                1834, "The file '" + path + "' cannot be overwritten. It is being used by database '" + *user + "'.");
        if (!user && fs::exists(path) && !r.replace)
            throw SqlError(1834,
                "The file '" + path + "' cannot be overwritten. Use WITH REPLACE to overwrite the existing file.");
    }
    // The image goes beside the data file, so the rename below stays within one directory, and a
    // failed check or naming step removes the copy and leaves the current data file untouched.
    const std::string tmp = dataPath + ".restoring";
    extract(tmp);
    try {
        verify(tmp);
        recordLogicalNames(tmp, set.get("data_logical"), set.get("log_logical"));
    } catch (...) {
        fs::remove(tmp);
        throw;
    }
    // The database leaves the catalogue and comes back on its restored files in one transaction.
    Catalog::Change change(catalog);
    // The old entry goes first so the database can be added again under the same name within the
    // same change.
    if (existing)
        catalog.removeDatabase(existing->id);
    // rename replaces any file at dataPath in one step; on POSIX this needs both paths on one
    // filesystem, which the shared directory gives.
    fs::rename(tmp, dataPath);
    writeLogFile(logPath, r.database);
    catalog.addDatabase(r.database,
        {{1, "ROWS", set.get("data_logical"), dataPath, dataPath},
            {2, "LOG", set.get("log_logical"), logPath, logPath}});
    // Commit comes last, once both files are in place and the new entry is added.
    change.commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.message = "RESTORE DATABASE successfully processed " + rate(set.imageLength, seconds);
    return result;
}

} // namespace tsqlite
