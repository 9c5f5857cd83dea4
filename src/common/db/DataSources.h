#pragma once

#include <QString>
#include <QStringList>

namespace dbmaint::db {

// The folder of the system ODBC configuration (the "Windows folder" of the
// data source list): $ODBCSYSINI, else what `odbcinst -j` reports.
QString GetWinDir();

// The path with a separator at its end (unless it has one).
QString AddBackslash(const QString& path);

// The data source names of the "ODBC 32 bit Data Sources" section of
// GetWinDir()/odbc.ini, upper-cased, in the order of the file (within a
// 4096-character buffer); an entry without "=" is skipped.
QStringList LoadDsnList();
// The same for a given odbc.ini file.
QStringList LoadDsnList(const QString& odbcIniFile);

// The attributes ("KEY=value", as written) of a data source, read from the
// user's odbc.ini ($ODBCINI, else ~/.odbc.ini) and then the system one; empty
// when neither has it. Read from the files each time.
QStringList dataSourceAttributes(const QString& dsn);

// An attribute of an installed driver (odbcinst.ini of the system ODBC
// folder), "" when the driver or the attribute is not there.
QString driverAttribute(const QString& driver, const QString& key);

// Adds a user data source `dsnName` for `database` on `server` with the driver
// "SQL Server": through the driver's setup routine, or written directly when
// the driver has none. Throws DbError when neither works, and (HY024) before
// anything is written when a name or value is empty or holds a control
// character, "[", "]", ";", "=" or a brace (see requireOdbcIniValue).
void Sub_createDSN(const QString& server, const QString& dsnName, const QString& database);
// The same for any driver and attribute list ("KEY=value" items, DSN among them).
void createDataSource(const QString& driver, const QStringList& attributes);

} // namespace dbmaint::db
