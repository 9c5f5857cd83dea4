#pragma once

#include "common/db/Connection.h"
#include "procedures/Reporter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace dbmaint::procedures {

// The work years of the customer's Settings, the latest (by ToDate) first.
QStringList workYearsByDate(db::Connection& connection);

// The mobile database's data status: "Cloud - " + "dd MMM HH:mm".
void markCloudStatus(db::Connection& mobile, const QDateTime& at);

// Cuts the mobile database down to one work year: every table with a
// WORKYEAR column loses the rows of other years. The list of those tables is
// kept in a holding table "Temp" + "HHmmss" made in the mobile database
// (dropped first when there is one of that name). Returns the tables cut.
QStringList cutToWorkYear(db::Connection& mobile, const QString& workYear, const QDateTime& at);

// Backs the mobile database up into `file`: written under a temporary name
// beside it and put in place only when the backup statement succeeded, so a
// failed backup leaves no partial file under the name (and the previous
// backup is replaced only by a whole one). Throws.
void backupMobileDatabase(db::Connection& mobile, const QString& file);

} // namespace dbmaint::procedures
