#pragma once

#include "Instance.h"
#include "Session.h"

#include <string>
#include <utility>
#include <vector>

namespace tsqlite {

// A new database's files: the data file starts as a copy of model.
void createDatabaseFiles(const Instance& instance, const std::string& mdf, const std::string& ldf,
    const std::string& dataLogical, const std::string& logLogical, const std::string& database);

// The logical file names a data file records (defaults for a foreign file).
std::pair<std::string, std::string> logicalNames(const std::string& mdf, const std::string& database);

// BACKUP DATABASE ... TO DISK: appends a backup set to the file and records
// it in msdb's backupset. Returns the informational message.
std::string backupDatabase(const Instance& instance, Catalog& catalog, const DatabaseInfo& db, const std::string& file);

struct RestoreRequest {
    enum class Mode { Database, HeaderOnly, VerifyOnly, FileListOnly };
    Mode mode = Mode::Database;
    std::string database;
    std::string file;
    int position = 1;
    std::vector<std::pair<std::string, std::string>> moves; // logical name -> new path
    bool replace = false;
};

struct RestoreResult {
    ResultSet rows; // HEADERONLY, FILELISTONLY
    std::string message; // otherwise
};

RestoreResult restoreDatabase(const Instance& instance, Catalog& catalog, const RestoreRequest& request);

} // namespace tsqlite
