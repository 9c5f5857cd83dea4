#pragma once

#include "common/db/Connection.h"
#include "procedures/CopyTables.h"
#include "procedures/Reporter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace dbmaint::procedures {

// What a preview of an update looks at.
struct PreviewRequest {
    QString live; // the customer database
    QString backupFolder; // "" when the backup is skipped
    QString tablesScript, proceduresScript; // the downloaded scripts
    QString productFolder; // the application's folder; "" when the application is not updated
    bool database = true; // whether the database is updated
    QDateTime at; // the moment the names are made for
    QStringList heading; // the caller's lines first (the versions it found)
    QStringList refusals; // what the caller itself would refuse the update for
    CopyVariant variant = CopyVariant::install();
};

struct Preview {
    QString text; // the report, CR LF lines
    QStringList obstacles; // what would stop the update; empty when it would run
    int batchesRead = 0; // batches of both scripts
    int batchesChecked = 0; // of them, read by the server without running
    int batchErrors = 0; // batches the server could not read
    int tablesCopied = 0, tablesSkipped = 0;
    qint64 rowsCopied = 0;

    // A few lines for a message box: the verdict, what stands in the way,
    // the counts.
    QString summary() const;
};

// Everything an update reads and nothing it writes: the users of the live
// database (from sp_who2, without the check's table), the application
// archive's files, the live database's files, the free space and the checks
// the update makes before it starts, both scripts split into batches and each
// batch given to the server under SET PARSEONLY on a connection of its own
// (only where the server is seen to honour it: a probe that fails when run
// must pass), the new schema read from the table script, the copy plan of
// every live table (rows, columns copied, columns and tables left behind),
// and the names of the swap. The server's catalogue, the tables' rows and
// the data folder's files are left as they are. Throws db::DbError when the
// server cannot be read.
Preview previewUpdate(db::Connection& main, const PreviewRequest& request, Reporter& reporter);

// Writes a report as "<prefix>ddMMyyyyHHmmss.TXT" in the tool's folder;
// returns its path. Throws files::FileError.
QString writeToolReport(const QString& toolFolder, const QString& prefix, const QString& text, const QDateTime& at);

} // namespace dbmaint::procedures
