#pragma once

#include "Sqlite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tsqlite {

struct InitOptions {
    std::string serverName; // default: the host name
    std::string machineName; // default: the host name
    std::string saPassword; // default: none (sa cannot log in with a password)
};

// One server instance: a folder with its settings file and DATA/ holding the
// system databases' files and, by default, every user database's files.
class Instance {
public:
    // Throws SqlError 08001 when dir is no instance. A relative dir is made absolute, so that the
    // instance's paths do not depend on the folder it was opened from.
    explicit Instance(std::string dir);

    static void init(const std::string& dir, const InitOptions& options);
    static std::string hostName();

    const std::string& dir() const { return dir_; }
    std::string dataDir() const { return dir_ + "/DATA"; }
    std::string masterPath() const { return dataDir() + "/master.mdf"; }
    std::string msdbPath() const { return dataDir() + "/MSDBData.mdf"; }
    std::string modelPath() const { return dataDir() + "/model.mdf"; }

    std::string serverName() const { return setting("server"); }
    std::string machineName() const { return setting("machine"); }
    // Whether the service runs; the settings file is read again only when it changed.
    bool running() const;
    void setRunning(bool running) const;

private:
    std::string setting(const std::string& key) const;
    std::string dir_;
    mutable struct {
        bool known = false;
        std::int64_t inode = 0, size = 0, modified = 0;
        bool running = true;
    } state_;
};

struct DatabaseInfo {
    std::int64_t id = 0;
    std::string name;
    std::string state; // ONLINE, OFFLINE
    std::string userAccess; // MULTI_USER, SINGLE_USER
    std::int64_t generation = 0;
};

struct FileInfo {
    std::int64_t fileId = 0;
    std::string type; // ROWS, LOG
    std::string logicalName;
    std::string physicalName; // as the catalogue shows it
    std::string openPath; // the file in use until the database next starts
};

struct SessionInfo {
    std::int64_t spid = 0;
    std::int64_t pid = 0;
    std::string login, host, program, status, command, loginTime, lastBatch;
    std::int64_t databaseId = 0;
    bool killed = false;
};

// The catalogue in the instance's master database (and the backup history in
// msdb), on a connection of its own. Every change runs in a short transaction
// so that all processes using the instance see one server.
class Catalog {
public:
    explicit Catalog(const Instance& instance);

    Db& db() { return db_; }

    // A stamp that differs after any change to the catalogue, by this connection or another
    // (other processes too): what a session read from it may then be stale.
    std::pair<std::int64_t, std::int64_t> version();

    std::optional<DatabaseInfo> database(const std::string& name);
    std::optional<DatabaseInfo> database(std::int64_t id);
    std::vector<DatabaseInfo> databases();
    std::vector<FileInfo> files(std::int64_t databaseId);
    // Which database, if any, uses this file (compared as given, and resolved).
    std::optional<std::string> databaseUsingFile(const std::string& path);

    // The steps of one statement that change the catalogue, as one transaction (a savepoint
    // inside one that is open): commit() makes them one commit for the statement, and they take
    // effect all or none. The catalogue's write lock is taken (or waited for) first, so what the
    // steps read stays true until they commit, and a read followed by a write cannot fail at once
    // on another process's lock, as it would in a transaction that started by reading.
    class Change {
    public:
        explicit Change(Catalog& catalog);
        void commit() { step_.release(); }

    private:
        Savepoint step_;
    };

    std::int64_t addDatabase(const std::string& name, const std::vector<FileInfo>& files);
    void removeDatabase(std::int64_t id);
    void setState(std::int64_t id, const std::string& state);
    void setUserAccess(std::int64_t id, const std::string& access);
    void rename(std::int64_t id, const std::string& newName);
    void setPhysicalName(std::int64_t id, const std::string& logicalName, const std::string& path);
    void startFiles(std::int64_t id); // the catalogue's paths become the paths in use
    void bump(std::int64_t id);

    // Sessions.
    std::int64_t addSession(const SessionInfo& s);
    void removeSession(std::int64_t spid);
    std::optional<SessionInfo> session(std::int64_t spid);
    std::vector<SessionInfo> sessions(); // purges those whose process is gone
    void setSessionDatabase(std::int64_t spid, std::int64_t databaseId);
    void touchSession(std::int64_t spid, const std::string& command);
    // Marks every other session in the database killed; returns how many.
    int killSessionsIn(std::int64_t databaseId, std::int64_t exceptSpid);
    int sessionsIn(std::int64_t databaseId, std::int64_t exceptSpid);

    // Logins.
    bool checkLogin(const std::string& name, const std::string& password);
    void setLogin(const std::string& name, const std::string& password);

    void record(
        const std::string& database, const std::string& kind, const std::string& name, const std::string& detail);

private:
    const Instance& instance_;
    Db db_;
    std::int64_t writes_ = 0; // changes made through this connection
    std::unique_ptr<Stmt> dataVersion_;
};

// The companion log file that must stand beside every data file.
void writeLogFile(const std::string& path, const std::string& database);
// Records a data file's logical file names in the file itself (where attach
// and restore find them); `create` makes a new, empty data file.
void recordLogicalNames(
    const std::string& mdf, const std::string& dataLogical, const std::string& logLogical, bool create = false);

// Local time as SQL Server's datetime text: "YYYY-MM-DD HH:MM:SS.mmm".
std::string nowText();

} // namespace tsqlite
