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

} // namespace dbmaint::db
