#pragma once

#include "common/db/DbError.h"

#include <QString>

#include <memory>

namespace dbmaint::db {

namespace odbc {
class Handle;
}

enum ObjectState { adStateClosed = 0, adStateOpen = 1 };

// A connection to a server through ODBC, shaped like ADO's. ODBC connection
// strings ("DSN=..;Trusted_connection=Yes") are used as they are; OLE DB ones
// ("Provider=SQLOLEDB;SERVER=..;Database=..;User Id=..;Password=..;", values
// optionally in "..." or '...') are translated for the driver registered as
// "SQL Server", every value in braces with "}" doubled (odbcValue). Every
// connection names itself DBMAINT (APP) from this computer (WSID).
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QString ConnectionString;
    int CommandTimeout = 30; // seconds, 0 = no limit
    int ConnectionTimeout = 15; // seconds, 0 = no limit

    // Throws DbError; an empty provider fails before any driver is asked.
    void Open(const QString& userId = {}, const QString& password = {});
    // Runs a statement (or batch) and reads all its results; the rows
    // affected by the last statement that counted any.
    long Execute(const QString& sql);
    int State() const;
    void Close();

    // For the recordset and command of this layer.
    void* nativeHandle() const;

    // The ODBC connection string used for an ADO-style one.
    static QString odbcConnectionString(const QString& connectionString);

private:
    std::shared_ptr<odbc::Handle> env_;
    std::unique_ptr<odbc::Handle> dbc_;
    bool open_ = false;
};

} // namespace dbmaint::db
