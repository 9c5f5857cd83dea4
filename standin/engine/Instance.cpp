/*
 * Creates and opens an instance directory: a settings file of key=value lines and a DATA folder
 * that holds the four system databases as SQLite files, each with a companion log file.
 * Instance::init lays this out, fills master's catalogue tables and msdb's backup history, and
 * sets the sa login; the Instance constructor later insists that the settings file and master both
 * exist. Catalog opens master with msdb attached and reads and writes databases, files, sessions,
 * logins and principals. Each Catalog write bumps an in-memory counter that version() returns
 * beside SQLite's data_version, so a caller can tell its own writes from other connections'
 * commits. Sessions whose process has died are purged whenever sessions() lists them.
 */
#include "Instance.h"

#include "Error.h"
#include "Sha256.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tsqlite {

namespace {

// Appended to the instance directory. init refuses a directory that already has this file, and the
// constructor requires it.
const char* const kSettingsFile = "/instance.ini";

// Run once on master by init. The AUTOINCREMENT table creates sqlite_sequence earlier in the same
// script, so the final INSERT can seed it: with seq at 50, the first session gets spid 51.
const char* const kCatalogueSchema = R"sql(
CREATE TABLE tsqlite_databases(
  database_id INTEGER PRIMARY KEY,
  name NVARCHAR(128) NOT NULL UNIQUE COLLATE NOCASE,
  state NVARCHAR(60) NOT NULL DEFAULT 'ONLINE',
  user_access NVARCHAR(60) NOT NULL DEFAULT 'MULTI_USER',
  create_date DATETIME,
  generation INTEGER NOT NULL DEFAULT 0);
CREATE TABLE tsqlite_files(
  database_id INTEGER NOT NULL,
  file_id INTEGER NOT NULL,
  type_desc NVARCHAR(60) NOT NULL,
  name NVARCHAR(128) NOT NULL,
  physical_name NVARCHAR(260) NOT NULL,
  open_path NVARCHAR(260) NOT NULL,
  PRIMARY KEY(database_id, file_id));
CREATE TABLE tsqlite_logins(name TEXT PRIMARY KEY COLLATE NOCASE, salt TEXT NOT NULL, hash TEXT NOT NULL);
CREATE TABLE tsqlite_sessions(
  spid INTEGER PRIMARY KEY AUTOINCREMENT,
  pid INTEGER NOT NULL,
  login NVARCHAR(128), host NVARCHAR(128), program NVARCHAR(128),
  database_id INTEGER,
  login_time DATETIME, last_batch DATETIME,
  status NVARCHAR(30), command NVARCHAR(32),
  killed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE tsqlite_principals(database_name TEXT, kind TEXT, name TEXT, detail TEXT);
INSERT INTO sqlite_sequence(name, seq) VALUES('tsqlite_sessions', 50);
)sql";

// Created in msdb by init. Catalog attaches msdb, which makes backupset reachable from the master
// connection.
const char* const kBackupHistorySchema = R"sql(
CREATE TABLE backupset(
  backup_set_id INTEGER PRIMARY KEY AUTOINCREMENT,
  database_name NVARCHAR(128) COLLATE NOCASE,
  backup_start_date DATETIME,
  backup_finish_date DATETIME,
  type CHAR(1),
  position INTEGER,
  physical_device_name NVARCHAR(260),
  server_name NVARCHAR(128),
  machine_name NVARCHAR(128),
  backup_size BIGINT);
)sql";

// Each random byte becomes two lowercase hex digits, high nibble first; for example 0xa7 gives
// "a7". So 16 bytes give 32 characters.
std::string randomHex(int bytes)
{
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < bytes; ++i) {
        const unsigned v = rd() & 0xff;
        s += hex[v >> 4];
        s += hex[v & 15];
    }
    return s;
}

} // namespace

// Writes the companion log file that must stand beside every data file.
void writeLogFile(const std::string& path, const std::string& database)
{
    // The file is truncated if it already exists. The stream is checked after the write, so either
    // a failed open or a failed write raises 5123.
    std::ofstream f(path, std::ios::trunc);
    f << "tsqlite log file of " << database << "\n";
    if (!f)
        throw SqlError(5123,
            "CREATE FILE encountered operating system error while attempting to open or create the "
            "physical file '"
                + path + "'.");
}

// Opens the data file, creating it when `create` is set, and stores its logical names as file_id 1
// (ROWS) and 2 (LOG). The DELETE replaces any earlier rows, so a second call leaves exactly two.
void recordLogicalNames(
    const std::string& mdf, const std::string& dataLogical, const std::string& logLogical, bool create)
{
    Db db(mdf, create);
    db.exec("PRAGMA journal_mode=DELETE");
    // One transaction: one commit, and the file never lacks its names.
    Savepoint step(db.get(), "tsqlite_fileinfo");
    db.exec("CREATE TABLE IF NOT EXISTS tsqlite_fileinfo(file_id INTEGER PRIMARY KEY, type_desc TEXT, name TEXT);"
            "DELETE FROM tsqlite_fileinfo;");
    Stmt(db.get(), "INSERT INTO tsqlite_fileinfo VALUES(1,'ROWS',?),(2,'LOG',?)")
        .bind(1, dataLogical)
        .bind(2, logLogical)
        .run();
    step.release();
}

// Local time in the catalogue's datetime text form. tm_year counts from 1900 and tm_mon from 0,
// hence the offsets. The milliseconds are the epoch milliseconds modulo 1000; for example
// ...123456 gives 456.
std::string nowText()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
    return buf;
}

// The buffer is zeroed and one byte is held back, so the name stays terminated even if it is cut
// short. "localhost" is used when the call fails.
std::string Instance::hostName()
{
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return "localhost";
    return buf;
}

// Turns the path into an absolute, lexically normal form without a trailing slash. If fs::absolute
// fails, the given text is kept. The error imitates SQL Server's connection failure, with SQLSTATE
// 08001.
Instance::Instance(std::string dir)
    : dir_(std::move(dir))
{
    std::error_code ec;
    if (!dir_.empty()) {
        const fs::path absolute = fs::absolute(dir_, ec);
        if (!ec)
            dir_ = absolute.lexically_normal().string();
    }
    // Stops at one character, so "/" survives while "/srv/inst//" becomes "/srv/inst".
    while (dir_.size() > 1 && dir_.back() == '/')
        dir_.pop_back();
    if (!fs::exists(dir_ + kSettingsFile) || !fs::exists(masterPath()))
        throw SqlError(0,
            "A network-related or instance-specific error has occurred while establishing a "
            "connection to SQL Server. The server was not found or was not accessible. ("
                + dir_ + ")",
            "08001", 16);
}

// Fails with 50000 if the settings file exists. The settings file is written first, with server
// and machine defaulting to the host name and state=running. Then each system data file and log
// file is created, master's catalogue and msdb's history are built, and the sa login is set last.
void Instance::init(const std::string& given, const InitOptions& options)
{
    // Every path the instance records is absolute.
    std::string dir = fs::absolute(given).lexically_normal().string();
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (fs::exists(dir + kSettingsFile))
        throw SqlError(50000, "An instance already exists in " + dir, "HY000");
    fs::create_directories(dir + "/DATA");
    const std::string host = hostName();
    {
        std::ofstream f(dir + kSettingsFile);
        f << "server=" << (options.serverName.empty() ? host : options.serverName) << "\n"
          << "machine=" << (options.machineName.empty() ? host : options.machineName) << "\n"
          << "state=running\n";
    }
    const std::string data = dir + "/DATA/";
    // System databases take ids 1 to 4. addDatabase starts user databases at 5.
    struct SystemDb {
        int id;
        const char* name;
        const char* mdf;
        const char* ldf;
        const char* dataLogical;
        const char* logLogical;
    };
    const SystemDb systemDbs[] = {
        {1, "master", "master.mdf", "mastlog.ldf", "master", "mastlog"},
        {2, "tempdb", "tempdb.mdf", "templog.ldf", "tempdev", "templog"},
        {3, "model", "model.mdf", "modellog.ldf", "modeldev", "modellog"},
        {4, "msdb", "MSDBData.mdf", "MSDBLog.ldf", "MSDBData", "MSDBLog"},
    };
    for (const SystemDb& s : systemDbs) {
        recordLogicalNames(data + s.mdf, s.dataLogical, s.logLogical, true);
        writeLogFile(data + s.ldf, s.name);
    }
    Db master(data + "master.mdf");
    master.exec(kCatalogueSchema);
    const std::string now = nowText();
    for (const SystemDb& s : systemDbs) {
        Stmt(master.get(), "INSERT INTO tsqlite_databases(database_id,name,create_date) VALUES(?,?,?)")
            .bind(1, s.id)
            .bind(2, std::string(s.name))
            .bind(3, now)
            .run();
        // f=1 is the data file and f=2 the log file. physical_name and open_path start as the same
        // path.
        for (int f = 1; f <= 2; ++f) {
            const std::string path = data + (f == 1 ? s.mdf : s.ldf);
            Stmt(master.get(), "INSERT INTO tsqlite_files VALUES(?,?,?,?,?,?)")
                .bind(1, s.id)
                .bind(2, f)
                .bind(3, std::string(f == 1 ? "ROWS" : "LOG"))
                .bind(4, std::string(f == 1 ? s.dataLogical : s.logLogical))
                .bind(5, path)
                .bind(6, path)
                .run();
        }
    }
    Db msdb(data + "MSDBData.mdf");
    msdb.exec(kBackupHistorySchema);
    // This has to come after the files above exist. The constructor checks the settings file and
    // master, and Catalog attaches msdb.
    Instance instance(dir);
    Catalog catalog(instance);
    catalog.setLogin("sa", options.saPassword);
}

// The parsed state is cached and keyed by inode, size and nanosecond mtime, and the file is
// re-read only when one of them differs. setRunning replaces the file by rename, which gives it a
// new inode, so the change is seen even when size and mtime match. A missing file means not
// running.
bool Instance::running() const
{
    struct stat st { };
    if (::stat((dir_ + kSettingsFile).c_str(), &st) != 0)
        return false;
    const std::int64_t modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (!state_.known || state_.inode != std::int64_t(st.st_ino) || state_.size != std::int64_t(st.st_size)
        || state_.modified != modified) {
        // Any value other than "stopped", including a missing key, counts as running.
        state_.running = setting("state") != "stopped";
        state_.inode = std::int64_t(st.st_ino);
        state_.size = std::int64_t(st.st_size);
        state_.modified = modified;
        state_.known = true;
    }
    return state_.running;
}

// Returns the text after '=' on the first line whose part before the first '=' equals the key
// exactly. For "server=db1", key "server" gives "db1", while key "serv" does not match because the
// lengths differ. A missing file or key gives "".
std::string Instance::setting(const std::string& key) const
{
    std::ifstream f(dir_ + kSettingsFile);
    std::string line;
    while (std::getline(f, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && line.compare(0, eq, key) == 0)
            return line.substr(eq + 1);
    }
    return {};
}

// Copies every line except the old state= line and appends the new state at the end. It writes a
// temporary file and renames it over the settings file, so readers see either the old file or the
// new one whole.
void Instance::setRunning(bool running) const
{
    std::ifstream in(dir_ + kSettingsFile);
    std::stringstream out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("state=", 0) != 0)
            out << line << "\n";
    out << "state=" << (running ? "running" : "stopped") << "\n";
    in.close();
    const std::string tmp = dir_ + kSettingsFile + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << out.str();
    }
    fs::rename(tmp, dir_ + kSettingsFile);
}

// ---- catalogue ------------------------------------------------------------

Catalog::Catalog(const Instance& instance)
    : instance_(instance)
    , db_(instance.masterPath())
{
    // Because msdb is attached, a BEGIN IMMEDIATE on this connection would also lock msdb; Change
    // avoids that.
    Stmt(db_.get(), "ATTACH DATABASE ? AS msdb").bind(1, instance.msdbPath()).run();
}

Catalog::Change::Change(Catalog& catalog)
    : step_(catalog.db_.get(), "tsqlite_catalog")
{
    // A write that changes nothing takes the lock of master alone. BEGIN IMMEDIATE would take
    // msdb's too (it is attached), and a commit that holds two files' write locks goes through
    // a super-journal, with more flushes than the commit of one.
    Stmt(catalog.db_.get(), "UPDATE main.tsqlite_databases SET generation=generation WHERE 0").run();
}

// The statement is prepared once and kept. It is reset before stepping so it runs again, and reset
// after so it holds no read open. data_version changes when another connection commits to main. -1
// means no row came back. The second value counts this Catalog's own writes.
std::pair<std::int64_t, std::int64_t> Catalog::version()
{
    if (!dataVersion_)
        dataVersion_ = std::make_unique<Stmt>(db_.get(), "PRAGMA main.data_version");
    sqlite3_reset(dataVersion_->get());
    const std::int64_t external = dataVersion_->step() ? dataVersion_->integer(0) : -1;
    sqlite3_reset(dataVersion_->get());
    return {external, writes_};
}

namespace {
// The column indices follow kDbColumns; changing either one means changing both.
DatabaseInfo readDatabase(Stmt& s)
{
    return {s.integer(0), s.text(1), s.text(2), s.text(3), s.integer(4)};
}
const char* const kDbColumns = "SELECT database_id,name,state,user_access,generation FROM tsqlite_databases ";
} // namespace

std::optional<DatabaseInfo> Catalog::database(const std::string& name)
{
    // NOCASE matches the column's collation, so "MASTER" finds master.
    Stmt s(db_.get(), std::string(kDbColumns) + "WHERE name=? COLLATE NOCASE");
    s.bind(1, name);
    if (s.step())
        return readDatabase(s);
    return std::nullopt;
}

std::optional<DatabaseInfo> Catalog::database(std::int64_t id)
{
    Stmt s(db_.get(), std::string(kDbColumns) + "WHERE database_id=?");
    s.bind(1, id);
    if (s.step())
        return readDatabase(s);
    return std::nullopt;
}

std::vector<DatabaseInfo> Catalog::databases()
{
    Stmt s(db_.get(), std::string(kDbColumns) + "ORDER BY database_id");
    std::vector<DatabaseInfo> out;
    while (s.step())
        out.push_back(readDatabase(s));
    return out;
}

std::vector<FileInfo> Catalog::files(std::int64_t databaseId)
{
    Stmt s(db_.get(),
        "SELECT file_id,type_desc,name,physical_name,open_path FROM tsqlite_files WHERE database_id=? ORDER BY "
        "file_id");
    s.bind(1, databaseId);
    std::vector<FileInfo> out;
    while (s.step())
        out.push_back({s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4)});
    return out;
}

// Compares the canonical form of the wanted path with both the recorded physical path and the open
// path. A file counts as in use if either recorded path resolves to it. weakly_canonical also
// accepts paths whose tail does not exist.
std::optional<std::string> Catalog::databaseUsingFile(const std::string& path)
{
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(path, ec);
    Stmt s(db_.get(),
        "SELECT d.name, f.physical_name, f.open_path FROM tsqlite_files f "
        "JOIN tsqlite_databases d USING(database_id)");
    while (s.step()) {
        for (int c : {1, 2}) {
            const fs::path p = fs::weakly_canonical(s.text(c), ec);
            if (p == wanted)
                return s.text(0);
        }
    }
    return std::nullopt;
}

// The new id is the larger of the highest id plus 1 and 5. With ids 1 to 4 it gives 5; if the
// highest is 7 it gives 8. database_id is an INTEGER PRIMARY KEY, so last_insert_rowid returns it.
// The database row and its file rows commit together in one Change. open_path starts equal to the
// physical name.
std::int64_t Catalog::addDatabase(const std::string& name, const std::vector<FileInfo>& files)
{
    ++writes_;
    Change t(*this);
    Stmt(db_.get(),
        "INSERT INTO tsqlite_databases(database_id,name,create_date) "
        "VALUES((SELECT max(max(database_id)+1,5) FROM tsqlite_databases),?,?)")
        .bind(1, name)
        .bind(2, nowText())
        .run();
    const std::int64_t id = sqlite3_last_insert_rowid(db_.get());
    for (const FileInfo& f : files)
        Stmt(db_.get(), "INSERT INTO tsqlite_files VALUES(?,?,?,?,?,?)")
            .bind(1, id)
            .bind(2, f.fileId)
            .bind(3, f.type)
            .bind(4, f.logicalName)
            .bind(5, f.physicalName)
            .bind(6, f.physicalName)
            .run();
    t.commit();
    return id;
}

// The file rows are deleted first, then the database row, in one Change, so neither is left
// without the other.
void Catalog::removeDatabase(std::int64_t id)
{
    ++writes_;
    Change t(*this);
    Stmt(db_.get(), "DELETE FROM tsqlite_files WHERE database_id=?").bind(1, id).run();
    Stmt(db_.get(), "DELETE FROM tsqlite_databases WHERE database_id=?").bind(1, id).run();
    t.commit();
}

// Also increments generation, which DatabaseInfo carries; setUserAccess and rename leave
// generation unchanged.
void Catalog::setState(std::int64_t id, const std::string& state)
{
    ++writes_;
    Stmt(db_.get(), "UPDATE tsqlite_databases SET state=?, generation=generation+1 WHERE database_id=?")
        .bind(1, state)
        .bind(2, id)
        .run();
}

void Catalog::setUserAccess(std::int64_t id, const std::string& access)
{
    ++writes_;
    Stmt(db_.get(), "UPDATE tsqlite_databases SET user_access=? WHERE database_id=?").bind(1, access).bind(2, id).run();
}

void Catalog::rename(std::int64_t id, const std::string& newName)
{
    ++writes_;
    Stmt(db_.get(), "UPDATE tsqlite_databases SET name=? WHERE database_id=?").bind(1, newName).bind(2, id).run();
}

// Changes only physical_name. open_path keeps the old path until startFiles copies it over.
// sqlite3_changes counts this UPDATE's rows, so an unknown logical name raises 5041.
void Catalog::setPhysicalName(std::int64_t id, const std::string& logicalName, const std::string& path)
{
    ++writes_;
    Stmt s(db_.get(), "UPDATE tsqlite_files SET physical_name=? WHERE database_id=? AND name=? COLLATE NOCASE");
    s.bind(1, path).bind(2, id).bind(3, logicalName).run();
    if (sqlite3_changes(db_.get()) == 0)
        throw SqlError(5041, "MODIFY FILE failed. File '" + logicalName + "' does not exist.");
}

void Catalog::startFiles(std::int64_t id)
{
    ++writes_;
    Stmt(db_.get(), "UPDATE tsqlite_files SET open_path=physical_name WHERE database_id=?").bind(1, id).run();
}

void Catalog::bump(std::int64_t id)
{
    ++writes_;
    Stmt(db_.get(), "UPDATE tsqlite_databases SET generation=generation+1 WHERE database_id=?").bind(1, id).run();
}

// status and command start as fixed values, and killed takes its default of 0. The spid comes from
// AUTOINCREMENT, which was seeded at 50.
std::int64_t Catalog::addSession(const SessionInfo& s)
{
    ++writes_;
    Stmt(db_.get(),
        "INSERT INTO tsqlite_sessions(pid,login,host,program,database_id,login_time,last_batch,status,"
        "command) VALUES(?,?,?,?,?,?,?,?,?)")
        .bind(1, s.pid)
        .bind(2, s.login)
        .bind(3, s.host)
        .bind(4, s.program)
        .bind(5, s.databaseId)
        .bind(6, s.loginTime)
        .bind(7, s.lastBatch)
        .bind(8, std::string("sleeping"))
        .bind(9, std::string("AWAITING COMMAND"))
        .run();
    return sqlite3_last_insert_rowid(db_.get());
}

void Catalog::removeSession(std::int64_t spid)
{
    ++writes_;
    Stmt(db_.get(), "DELETE FROM tsqlite_sessions WHERE spid=?").bind(1, spid).run();
}

namespace {
const char* const kSessionColumns
    = "SELECT spid,pid,login,host,program,status,command,login_time,last_batch,database_id,killed FROM "
      "tsqlite_sessions ";
// The indices follow the column order of kSessionColumns.
SessionInfo readSession(Stmt& s)
{
    SessionInfo i;
    i.spid = s.integer(0);
    i.pid = s.integer(1);
    i.login = s.text(2);
    i.host = s.text(3);
    i.program = s.text(4);
    i.status = s.text(5);
    i.command = s.text(6);
    i.loginTime = s.text(7);
    i.lastBatch = s.text(8);
    i.databaseId = s.integer(9);
    i.killed = s.integer(10) != 0;
    return i;
}
// Signal 0 only probes the process. Any error other than ESRCH, such as EPERM for another user's
// process, still counts as alive. The own pid always counts as alive.
bool processAlive(std::int64_t pid)
{
    return pid == getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}
} // namespace

std::optional<SessionInfo> Catalog::session(std::int64_t spid)
{
    Stmt s(db_.get(), std::string(kSessionColumns) + "WHERE spid=?");
    s.bind(1, spid);
    if (s.step())
        return readSession(s);
    return std::nullopt;
}

// All rows are read and the statement is closed before dead sessions are deleted, so no delete
// happens while the statement is still stepping. Listing therefore also writes.
std::vector<SessionInfo> Catalog::sessions()
{
    std::vector<SessionInfo> all, live;
    {
        Stmt s(db_.get(), std::string(kSessionColumns) + "ORDER BY spid");
        while (s.step())
            all.push_back(readSession(s));
    }
    for (const SessionInfo& i : all) {
        if (processAlive(i.pid))
            live.push_back(i);
        else
            removeSession(i.spid);
    }
    return live;
}

void Catalog::setSessionDatabase(std::int64_t spid, std::int64_t databaseId)
{
    ++writes_;
    Stmt(db_.get(), "UPDATE tsqlite_sessions SET database_id=? WHERE spid=?").bind(1, databaseId).bind(2, spid).run();
}

void Catalog::touchSession(std::int64_t spid, const std::string& command)
{
    ++writes_;
    Stmt(db_.get(), "UPDATE tsqlite_sessions SET last_batch=?, command=? WHERE spid=?")
        .bind(1, nowText())
        .bind(2, command)
        .bind(3, spid)
        .run();
}

// Marks the sessions as killed rather than removing them. Returns how many were marked, leaving
// out the caller's spid. Dead sessions are purged first so that they are not counted.
int Catalog::killSessionsIn(std::int64_t databaseId, std::int64_t exceptSpid)
{
    ++writes_;
    sessions(); // purge the dead first
    Stmt(db_.get(), "UPDATE tsqlite_sessions SET killed=1 WHERE database_id=? AND spid<>?")
        .bind(1, databaseId)
        .bind(2, exceptSpid)
        .run();
    return sqlite3_changes(db_.get());
}

// Counts the live sessions in the database other than the caller's, leaving out those already
// marked killed.
int Catalog::sessionsIn(std::int64_t databaseId, std::int64_t exceptSpid)
{
    sessions();
    Stmt s(db_.get(), "SELECT count(*) FROM tsqlite_sessions WHERE database_id=? AND spid<>? AND killed=0");
    s.bind(1, databaseId).bind(2, exceptSpid);
    s.step();
    return int(s.integer(0));
}

// The name lookup uses the column's NOCASE collation. An empty stored hash never matches, so it
// cannot be logged in with.
bool Catalog::checkLogin(const std::string& name, const std::string& password)
{
    Stmt s(db_.get(), "SELECT salt, hash FROM tsqlite_logins WHERE name=?");
    s.bind(1, name);
    if (!s.step())
        return false;
    const std::string salt = s.text(0), hash = s.text(1);
    return !hash.empty() && sha256Hex(salt + password) == hash;
}

// Each call draws a fresh salt. INSERT OR REPLACE replaces the existing row that has the same
// name, since name is the primary key.
void Catalog::setLogin(const std::string& name, const std::string& password)
{
    ++writes_;
    const std::string salt = randomHex(16);
    // An empty password leaves the login unusable with a password.
    const std::string hash = password.empty() ? std::string() : sha256Hex(salt + password);
    Stmt(db_.get(), "INSERT OR REPLACE INTO tsqlite_logins VALUES(?,?,?)")
        .bind(1, name)
        .bind(2, salt)
        .bind(3, hash)
        .run();
}

// Appends one row. tsqlite_principals has no key, so recording the same entry twice leaves two
// rows.
void Catalog::record(
    const std::string& database, const std::string& kind, const std::string& name, const std::string& detail)
{
    ++writes_;
    Stmt(db_.get(), "INSERT INTO tsqlite_principals VALUES(?,?,?,?)")
        .bind(1, database)
        .bind(2, kind)
        .bind(3, name)
        .bind(4, detail)
        .run();
}

} // namespace tsqlite
