#pragma once

#include "common/db/Connection.h"
#include "procedures/Reporter.h"

#include <QString>
#include <QStringList>

namespace dbmaint::procedures {

// The product's initial administrator password, in its encoded form.
QString initialAdminPassword();

// Empties every base table of the database (in name order) and writes the
// seed rows: the four account groups, the administrator, an empty settings
// row. A table that cannot be emptied stops the blank there: the Error names
// it and the tables already emptied, and says that `backupFile` holds the data.
void blankDatabase(db::Connection& connection, const QString& database, const QString& backupFile, Reporter& reporter);

} // namespace dbmaint::procedures
