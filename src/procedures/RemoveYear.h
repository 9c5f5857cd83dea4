#pragma once

#include "common/db/Connection.h"
#include "procedures/Reporter.h"

#include <QString>
#include <QStringList>

namespace dbmaint::procedures {

// The companies of the Settings table, in the server's order.
QStringList companies(db::Connection& connection);
// The work years of a company (the id as typed; quotes in it are text).
QStringList workYears(db::Connection& connection, const QString& company);

// What a removal deleted: rows per table, in the order deleted.
struct YearRemoval {
    QList<QPair<QString, long>> deleted;
};

// Deletes the data of one company's work year from every table the
// catalogue shows with a COID and a WorkYear column; from the tables with
// WorkYear only when no other company has that year; from the tables with
// COID only when the company has no other year. The tables are found through
// the work table ##TempRemYear, rebuilt on each call. Each table shown as the
// step before its delete.
YearRemoval removeWorkYear(
    db::Connection& connection, const QString& database, const QString& company, const QString& year, Reporter& reporter);

} // namespace dbmaint::procedures
