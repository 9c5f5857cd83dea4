#pragma once

#include "common/Error.h"
#include "common/db/Connection.h"
#include "procedures/Reporter.h"

#include <QList>
#include <QPair>
#include <QString>

namespace dbmaint::procedures {

// The remote server's connection string (OLE DB form, SQL Server
// authentication); the connection translates it for ODBC.
QString remoteConnectionString(
    const QString& driver, const QString& server, const QString& database, const QString& login, const QString& password);

// What the upload wrote: rows per remote table, in the order uploaded.
struct Upload {
    QList<QPair<QString, qint64>> tables;
};

// Uploads the local mobile database into the remote one, table by table in
// the order the remote server lists its tables: every local row of a table
// goes in with parameterised inserts sent in batches, in one transaction per
// table; the remote identity columns number the rows themselves. Before a
// table's transaction commits, its remote row count must have grown by the
// local row count, else the table is rolled back and the upload stops naming
// it. A remote table the local database lacks stops the upload too. The
// progress is the table's rows sent of its rows. Throws Error.
Upload uploadToRemote(db::Connection& remote, db::Connection& local, const QString& remoteDatabase, Reporter& reporter);

// What the remote truncate did: the password the server generated (and its
// encoded form), and the tables it emptied with their rows.
struct RemoteTruncate {
    QString password, encoded;
    QList<QPair<QString, qint64>> emptied;
};

// Runs the remote sp_GeneratePassword, then empties every table of the remote
// database in one transaction (all or none). Throws Error.
RemoteTruncate truncateRemote(db::Connection& remote, const QString& remoteDatabase, Reporter& reporter);

} // namespace dbmaint::procedures
