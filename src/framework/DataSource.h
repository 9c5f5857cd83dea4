#pragma once

#include "common/db/Connection.h"

#include <QString>

#include <memory>
#include <optional>

namespace dbmaint::framework {

// What a data source selection reads from the server.
struct ServerNames {
    QString serverName; // serverproperty('servername')
    QString machineName; // serverproperty('MachineName')
    QString databaseName; // db_name()
};

struct DatabaseFile {
    QString logicalName; // name
    QString physicalName; // physical_name
};

// Opens "DSN=" + dsn + ";Trusted_connection=Yes" with the given connection
// time-out and no command time-out. Throws db::DbError.
std::unique_ptr<db::Connection> openDataSource(const QString& dsn, int connectionTimeout);

// The three names, each from its own query (first column of the first row).
ServerNames readServerNames(db::Connection& connection);

// The first ROWS (or LOG) file of a database, if the server lists one.
std::optional<DatabaseFile> readDatabaseFile(db::Connection& connection, const QString& database, bool log);

// Whether the server is this computer: machine names equal (trimmed, without
// case) and a database name.
bool serverIsLocal(const QString& machineName, const QString& computerName, const QString& databaseName);

} // namespace dbmaint::framework
