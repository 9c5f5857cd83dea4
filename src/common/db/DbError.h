#pragma once

#include "common/Error.h"

#include <QList>
#include <QString>

namespace dbmaint::db {

// One diagnostic record of the driver: SQLSTATE, the server's native error
// number and its message.
struct DiagnosticRecord {
    QString sqlState;
    int nativeError = 0;
    QString message;
};

// The one error of the database layer: every diagnostic record the driver
// reported for the failed call, the first one foremost.
class DbError : public Error {
public:
    DbError(QString sqlState, int nativeError, QString message);
    explicit DbError(QList<DiagnosticRecord> records);

    const QString& sqlState() const { return records_.front().sqlState; }
    int nativeError() const { return records_.front().nativeError; }
    // The first record's message, as the server gave it (with the driver's prefix).
    const QString& message() const { return records_.front().message; }
    const QList<DiagnosticRecord>& records() const { return records_; }

    // Every record's message, one per line.
    QString description() const override;
    QString number() const override { return QString::number(nativeError()); }

private:
    QList<DiagnosticRecord> records_;
};

} // namespace dbmaint::db
