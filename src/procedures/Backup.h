#pragma once

#include "common/db/Connection.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace dbmaint::procedures {

// The backup step every operation that backs up uses: the file is the folder,
// then the database name, then the moment as ddMMyyyyHHmmss (no extension),
// and the statement is "BACKUP DATABASE db TO  DISK = 'file' WITH NOFORMAT".
QString backupFileName(const QString& folder, const QString& database, const QDateTime& at);
QString backupStatement(const QString& database, const QString& fileName);

struct BackupIssued {
    QString fileName;
    QString statement;
    QDateTime issuedAt; // whole seconds, local clock
};

// sub_Backup: builds the file name (with `fileDatabase` as the caller has it)
// and the statement (with `statementDatabase`), then runs it on the
// connection and waits. Throws db::DbError; a database name that is not a
// plain name is refused before anything is sent.
BackupIssued sub_Backup(
    db::Connection& connection, const QString& folder, const QString& fileDatabase, const QString& statementDatabase);

// The query of the recent-backup check.
QString recentBackupsQuery();

// sub_VerifyBackup: the newest full backup of the last 24 hours (server's
// clock) must be of the expected database (without case) and must have
// started fewer than 20 minute boundaries before the issued-at time. Throws
// db::DbError when no backup qualifies.
bool sub_VerifyBackup(db::Connection& connection, const QString& expectedDatabase, const QDateTime& issuedAt);

// Minute boundaries of the clock crossed from `from` to `to` (whole seconds).
qint64 minuteBoundaries(const QDateTime& from, const QDateTime& to);

// Why a backup of `dataFileBytes` may not fit in `availableBytes`: a message
// naming both sizes, or nothing when it fits.
std::optional<QString> spaceProblem(
    const QString& folder, qint64 availableBytes, const QString& dataFile, qint64 dataFileBytes);

} // namespace dbmaint::procedures
