#pragma once

#include <QString>

#include <stdexcept>

namespace dbmaint::db {

// The one error of the database layer: what the driver reported (first
// diagnostic record: SQLSTATE, native error number, message text).
class DbError : public std::runtime_error {
public:
    DbError(QString sqlState, int nativeError, QString message);

    const QString& sqlState() const { return sqlState_; }
    int nativeError() const { return nativeError_; }
    // The driver's message, as the server gave it (with the driver's prefix).
    const QString& message() const { return message_; }

private:
    QString sqlState_;
    int nativeError_;
    QString message_;
};

} // namespace dbmaint::db
