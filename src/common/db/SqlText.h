#pragma once

#include <QString>

namespace dbmaint::db {

// A value for the inside of '...' or N'...' in SQL text: apostrophes doubled.
QString sqlText(const QString& value);

// Whether a database or table name can stand bare in SQL text: letters,
// digits, "_", "@", "#", "$", not starting with a digit.
bool plainIdentifier(const QString& name);

// Throws DbError (42000) naming the name when it is not a plain identifier.
void requirePlainIdentifier(const QString& name);

// A value for an ODBC connection string, always in braces with every "}"
// doubled, so that ";", "=" and braces inside it stay part of the value.
QString odbcValue(const QString& value);
// "KEY={value};" with the value quoted by odbcValue.
QString odbcAttribute(const QString& key, const QString& value);

// Whether a name or value can be written into odbc.ini and the ODBC
// installer's attribute lists as one value: not empty, and free of control
// characters (a line break would start a new line or section), "[" and "]"
// (section names), ";" and "=" (attribute lists and connection strings) and
// braces.
bool odbcIniValue(const QString& value);
// Throws DbError (HY024) naming what the value is when it is not one.
void requireOdbcIniValue(const QString& what, const QString& value);

} // namespace dbmaint::db
