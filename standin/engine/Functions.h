#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsqlite {

// The order of day, month and year in a numeric date (SET DATEFORMAT).
enum class DateOrder { MDY, DMY, YMD, YDM, MYD, DYM };
std::optional<DateOrder> dateOrderNamed(std::string_view name); // "dmy" -> DMY

// Session settings the functions read while a statement runs.
struct FunctionSettings {
    DateOrder dateOrder = DateOrder::MDY;
};

// The T-SQL collation (case-insensitive, trailing blanks ignored) as "TSQL",
// and the T-SQL functions that SQLite lacks, on one connection. The functions
// that read dates follow `settings` (the server's defaults when null); it must
// outlive the connection.
void registerTsqlFunctions(sqlite3* db, const FunctionSettings* settings = nullptr);

// A text converted to datetime with SQL Server's rules: ISO 8601
// ("2025-03-31T10:20:30.123"), unseparated "20250331", numeric dates in the
// session's date order ("03/31/2025" under mdy), named months ("05-Dec-2026",
// "Dec 5 2026"), an optional time with AM/PM; the empty text is 1900-01-01.
// Milliseconds are rounded to the datetime's 1/300 s steps.
struct DateTimeValue {
    enum class Status { Ok, NotADate, OutOfRange } status = Status::NotADate;
    std::string text; // "YYYY-MM-DD HH:MM:SS.mmm" when Ok
};
DateTimeValue parseDateTime(std::string_view text, DateOrder order = DateOrder::MDY);
// The error SQL Server raises for a text that is no datetime (241) or out of range (242).
[[noreturn]] void throwDateTimeError(const DateTimeValue& value);

// A date or date and time stored by earlier versions in any form the server
// reads, as "YYYY-MM-DD HH:MM:SS.mmm"; the text unchanged when it is no date.
std::string canonicalDateTime(const std::string& text);

// Length in UTF-16 code units, as SQL Server counts nvarchar text.
std::size_t utf16Length(std::string_view utf8);
// Appends a code point to UTF-8 text.
void appendUtf8(std::string& out, char32_t cp);

// A text as SQL Server reads it for a number: blanks around, a sign, digits, a decimal point
// (when `fraction`), an exponent (when `exponent`); `integral` when it has neither.
bool readNumber(const std::string& text, bool exponent, bool fraction, double& out, bool& integral);

// The kinds of number a column or CAST holds.
enum class NumberKind { TinyInt, SmallInt, Int, BigInt, Bit, Decimal, Float };
std::optional<NumberKind> numberKindOf(const std::string& declaredType);

// Errors a function raises carry SQL Server's number through SQLite's
// message text; throwSqlite reads them back.
void resultError(sqlite3_context* ctx, int number, const char* sqlstate, const std::string& message);
struct FunctionError {
    int number = 0;
    std::string sqlstate;
    std::string message;
};
std::optional<FunctionError> decodeFunctionError(const std::string& sqliteMessage);

} // namespace tsqlite
