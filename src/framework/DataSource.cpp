/*
 * Opens an ODBC data source by DSN with a trusted connection, then reads from it the server's
 * names and one file of a database. Each read runs one query and takes the first column of the
 * first row. No row gives an empty name or no file.
 */
#include "framework/DataSource.h"

#include "common/db/Recordset.h"
#include "common/db/SqlText.h"

namespace dbmaint::framework {

std::unique_ptr<db::Connection> openDataSource(const QString& dsn, int connectionTimeout)
{
    auto c = std::make_unique<db::Connection>();
    c->ConnectionString = QStringLiteral("DSN=") + dsn.trimmed() + QStringLiteral(";Trusted_connection=Yes");
    // A command time-out of 0 leaves statements such as backups unlimited; only the open is
    // bounded.
    c->CommandTimeout = 0;
    c->ConnectionTimeout = connectionTimeout;
    c->Open(QString(), QString());
    return c;
}

namespace {
QString firstValue(db::Connection& c, const QString& sql)
{
    db::Recordset rs;
    rs.Open(sql, c);
    // An empty result is an empty string, not an error.
    return rs.Eof() ? QString() : rs.Fields(0).Value.toString();
}
} // namespace

ServerNames readServerNames(db::Connection& c)
{
    ServerNames n;
    n.serverName = firstValue(c, QStringLiteral("select serverproperty('servername')"));
    n.machineName = firstValue(c, QStringLiteral("select serverproperty('MachineName')"));
    n.databaseName = firstValue(c, QStringLiteral("select db_name()as databasename"));
    return n;
}

std::optional<DatabaseFile> readDatabaseFile(db::Connection& c, const QString& database, bool log)
{
    db::Recordset rs;
    // The name is escaped by sqlText before it goes inside N'...'; type_desc chooses data or log
    // files.
    rs.Open(QStringLiteral("SELECT name,physical_name FROM sys.master_files WHERE database_id = DB_ID(N'")
            + db::sqlText(database.trimmed())
            + (log ? QStringLiteral("') AND type_desc = 'LOG'") : QStringLiteral("') AND type_desc = 'ROWS'")),
        c);
    if (rs.Eof())
        return std::nullopt;
    return DatabaseFile{rs.Fields(0).Value.toString(), rs.Fields(1).Value.toString()};
}

bool serverIsLocal(const QString& machineName, const QString& computerName, const QString& databaseName)
{
    // " srv1" and "SRV1" match; an empty database name gives false even then.
    return machineName.trimmed().toUpper() == computerName.trimmed().toUpper() && !databaseName.isEmpty();
}

} // namespace dbmaint::framework
