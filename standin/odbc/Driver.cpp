// tsqlite as an ODBC 3 driver for unixODBC (ANSI entry points, UTF-8 text),
// and its own setup library (ConfigDSN). Each connection is a tsqlite session;
// a statement runs a batch and reads its results in order.
#include "Functions.h"
#include "Instance.h"
#include "Session.h"
#include "Sqlite.h"
#include "Translate.h"

#include <odbcinst.h>

extern "C" char* odbcinst_system_file_path(char* buffer);
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kPrefix = "[tsqlite][SQL Server]";
const char* const kDriverName = "SQL Server";

// One diagnostic of a handle: SQLGetDiagRec and SQLGetDiagField read these by record number, from
// 1, in the order they were added. `row` stays SQL_NO_ROW_NUMBER except when execute runs an array
// of parameter sets. In that case each record is tagged with the set number, counting from 1, so
// that SQL_DIAG_ROW_NUMBER can name the failing set.
struct DiagRecord {
    std::string sqlstate;
    SQLINTEGER native = 0;
    std::string message;
    SQLLEN row = SQL_NO_ROW_NUMBER; // the parameter set it belongs to, for arrays of parameters
};

// Base of the environment, connection and statement handles, so that handleOf can reach the
// diagnostics of any of them. Records pile up in `diags` until clear() is called. onStmt clears a
// statement at the start of each call. Connection entry points that call clear() themselves do the
// same.
struct Handle {
    std::vector<DiagRecord> diags;
    SQLRETURN lastReturn = SQL_SUCCESS;
    std::recursive_mutex* lock = nullptr;

    void clear() { diags.clear(); }
    // error() returns SQL_ERROR so that callers can write `return h->error(...)`. info() returns
    // nothing, and each caller chooses SQL_SUCCESS_WITH_INFO itself.
    SQLRETURN error(const std::string& sqlstate, const std::string& message, SQLINTEGER native = 0)
    {
        diags.push_back({sqlstate, native, kPrefix + message, SQL_NO_ROW_NUMBER});
        return SQL_ERROR;
    }
    // Keeps the engine's own SQLSTATE and its error number as the native code, so an application
    // sees SQL Server's numbers rather than ODBC ones.
    SQLRETURN fromSql(const tsqlite::SqlError& e)
    {
        diags.push_back({e.sqlstate(), e.number(), kPrefix + e.message(), SQL_NO_ROW_NUMBER});
        return SQL_ERROR;
    }
    void info(const std::string& sqlstate, const std::string& message, SQLINTEGER native = 0)
    {
        diags.push_back({sqlstate, native, kPrefix + message, SQL_NO_ROW_NUMBER});
    }
};

struct Env : Handle {
    SQLINTEGER version = SQL_OV_ODBC3;
    std::recursive_mutex mutex;
};

struct Stmt;

// A connection. `session` is null before connecting, after SQLDisconnect, and after any call that
// meets a broken connection; entry points then answer 08003. `statements` lets SQLFreeHandle and
// SQLDisconnect reach every statement of the connection. `database` is the catalog set with
// SQL_ATTR_CURRENT_CATALOG, which connect uses when the connection string names no Database.
struct Dbc : Handle {
    Env* env = nullptr;
    std::unique_ptr<tsqlite::Session> session;
    std::recursive_mutex mutex;
    std::vector<Stmt*> statements;
    SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
    SQLUINTEGER loginTimeout = 0;
    std::string database;
};

// A parameter as SQLBindParameter recorded it. The pointers are the application's own buffers, and
// they are read only when the statement runs, not when it is bound. This is why a value changed
// between binding and executing is the one that gets sent.
struct Param {
    SQLSMALLINT io = SQL_PARAM_INPUT;
    SQLSMALLINT cType = SQL_C_DEFAULT;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLPOINTER value = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* indicator = nullptr;
};

// A column bound with SQLBindCol. SQLFetch writes the converted value into these buffers for every
// row it fetches.
struct BoundColumn {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLPOINTER value = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* indicator = nullptr;
};

// A statement. Its results come from `batch` in order: advance moves to the next result, SQLFetch
// reads rows, and SQLGetData reads pieces of a cell. `paramValues` holds the gathered values in
// marker order; index 0 belongs to marker 1. `rowCount` is -1 when no count is known.
// `rowsFetched` counts rows since the last SQL_CLOSE and is checked against `maxRows`.
struct Stmt : Handle {
    Dbc* dbc = nullptr;
    std::unique_ptr<tsqlite::Batch> batch;
    std::shared_ptr<tsqlite::Prepared> compiled; // SQLPrepare's batch, translated once
    std::optional<std::vector<tsqlite::Column>> described; // its columns before it runs
    bool hasResult = false; // a result set or count is current
    bool rows = false; // the current result is a result set
    bool rowValid = false;
    std::vector<tsqlite::Column> columns;
    std::vector<tsqlite::Cell> row;
    std::vector<std::size_t> readOffset; // SQLGetData pieces already handed out, per column
    SQLLEN rowCount = -1;
    std::string prepared;
    bool isPrepared = false;
    std::map<SQLUSMALLINT, Param> params;
    std::map<SQLUSMALLINT, BoundColumn> bound;
    std::vector<tsqlite::Cell> paramValues;
    SQLULEN queryTimeout = 0;
    SQLULEN maxRows = 0;
    SQLULEN rowsFetched = 0;
    SQLULEN* rowsFetchedPtr = nullptr;
    SQLUSMALLINT* rowStatusPtr = nullptr;
    // Arrays of parameter values (SQL_ATTR_PARAMSET_SIZE > 1).
    SQLULEN paramsetSize = 1;
    // SQL_PARAM_BIND_BY_COLUMN for separate arrays of values and indicators; any other value is
    // the size in bytes of one structure in row-wise binding, and parameterCell uses it as the
    // stride.
    SQLULEN paramBindType = SQL_PARAM_BIND_BY_COLUMN;
    SQLULEN* paramBindOffset = nullptr;
    SQLUSMALLINT* paramStatus = nullptr;
    SQLULEN* paramsProcessed = nullptr;
    SQLUSMALLINT* paramOperation = nullptr;
    // Data-at-execution parameters: the markers still to be sent with SQLPutData (in order), the
    // one being sent, the bytes sent for it, and the batch that runs once all are in.
    std::vector<SQLUSMALLINT> atExec;
    // Index into `atExec` of the next marker that SQLParamData will ask for.
    std::size_t atExecNext = 0;
    std::optional<SQLUSMALLINT> sending;
    std::string sent;
    bool sentNull = false;
    bool sentAny = false;
    std::shared_ptr<tsqlite::Prepared> waiting;
    // The time-out (SQL_ATTR_QUERY_TIMEOUT) and cancel (SQLCancel) of the call running.
    tsqlite::Watch watch;

    // A non-null `waiting` is the only mark that an execution has returned SQL_NEED_DATA and is
    // still waiting for SQLParamData and SQLPutData.
    bool needsData() const { return waiting != nullptr; }
    // Drops the pending data-at-execution state. Values already gathered into paramValues are left
    // in place, because the next execution gathers them again.
    void abandonData()
    {
        atExec.clear();
        atExecNext = 0;
        sending.reset();
        sent.clear();
        sentNull = sentAny = false;
        waiting.reset();
    }

    // Drops only the current results. Bindings, parameters, the prepared text, the compiled batch
    // and rowsFetched all survive; SQLFreeStmt(SQL_CLOSE) resets rowsFetched itself.
    void reset()
    {
        batch.reset();
        hasResult = rows = rowValid = false;
        columns.clear();
        row.clear();
        readOffset.clear();
        rowCount = -1;
    }
};

// ---- small helpers ---------------------------------------------------------------

std::string text(SQLCHAR* s, SQLINTEGER length)
{
    // A null pointer reads as an empty string, so an omitted catalog, schema or table argument
    // becomes "".
    if (!s)
        return {};
    if (length == SQL_NTS)
        return reinterpret_cast<const char*>(s);
    // A negative length other than SQL_NTS is clamped to 0, which gives an empty string.
    return std::string(reinterpret_cast<const char*>(s), std::size_t(std::max<SQLINTEGER>(length, 0)));
}

// Copies a string into an application buffer; truncation gives 01004.
SQLRETURN copyOut(Handle* h, const std::string& value, SQLCHAR* out, SQLLEN bufferLength, SQLLEN* length)
{
    // The full length is reported even when the buffer is too small, so an application can call
    // again with enough room.
    if (length)
        *length = SQLLEN(value.size());
    // With no buffer, only an empty value counts as complete; anything else is reported as
    // truncated, although nothing was written.
    if (!out || bufferLength <= 0)
        return value.empty() ? SQL_SUCCESS : (h->info("01004", "String data, right truncation"), SQL_SUCCESS_WITH_INFO);
    // One byte is kept for the terminating NUL. For example, "hello" into a buffer of 4 bytes
    // writes "hel" and a NUL, sets *length to 5 and returns 01004.
    const std::size_t n = std::min<std::size_t>(value.size(), std::size_t(bufferLength - 1));
    std::memcpy(out, value.data(), n);
    out[n] = 0;
    if (n < value.size()) {
        h->info("01004", "String data, right truncation");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// The same as copyOut for the SQLSMALLINT lengths of SQLGetInfo, SQLDescribeCol and the diagnostic
// calls. The reported length is capped at 32767 so that it fits the narrower type.
SQLRETURN copyOutSmall(Handle* h, const std::string& value, SQLCHAR* out, SQLSMALLINT bufferLength, SQLSMALLINT* length)
{
    SQLLEN full = 0;
    const SQLRETURN rc = copyOut(h, value, out, bufferLength, &full);
    if (length)
        *length = SQLSMALLINT(std::min<SQLLEN>(full, 32767));
    return rc;
}

// Converts byte by byte with std::tolower. It is used wherever keys, section names, server names
// or options are compared without regard to case.
std::string lowerCase(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "KEY=value;KEY={va;lue};KEY={a}}b};" with case-insensitive keys.
std::map<std::string, std::string> parseConnectionString(const std::string& s)
{
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        // Text after the last '=' has no key, so parsing stops there.
        const std::size_t eq = s.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string key = s.substr(i, eq - i);
        // Only the key is trimmed; a value keeps its spaces. For example, "Server = x" gives the
        // key "server" and the value " x".
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value;
        i = eq + 1;
        // A braced value may hold ';' and '=' characters. For example, "PWD={a}}b;c};UID=u" gives
        // pwd "a}b;c" and uid "u". Anything after the closing brace, up to the next ';', is
        // dropped.
        if (i < s.size() && s[i] == '{') {
            // A braced value ends at a "}" that is not doubled; "}}" stands for "}".
            ++i;
            while (i < s.size()) {
                if (s[i] == '}') {
                    if (i + 1 < s.size() && s[i + 1] == '}') {
                        value += '}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            const std::size_t semi = s.find(';', i);
            i = semi == std::string::npos ? s.size() : semi + 1;
        } else {
            const std::size_t semi = s.find(';', i);
            value = s.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
            i = semi == std::string::npos ? s.size() : semi + 1;
        }
        // A key written twice keeps its last value, and a part with an empty key is ignored.
        if (!key.empty())
            out[lowerCase(key)] = value;
    }
    return out;
}

// One key of a section of an ini file read through the installer library. The default is empty, so
// a missing key gives "". A value longer than 4095 bytes is cut to fit the buffer.
std::string profile(const std::string& section, const std::string& key, const std::string& file)
{
    char buf[4096] = {};
    SQLGetPrivateProfileString(section.c_str(), key.c_str(), "", buf, sizeof buf, file.c_str());
    return buf;
}

// A key of our driver's section in odbcinst.ini, read from the file itself
// (the installer library keeps what it read once for the whole process).
std::string driverSetting(const std::string& key)
{
    // ODBCSYSINI as it is now; the installer library keeps the first answer.
    const char* fromEnvironment = std::getenv("ODBCSYSINI");
    // When ODBCSYSINI is unset or empty, the folder comes from the installer library. If that
    // returns null, "/etc" is used.
    char buffer[4096] = {};
    const char* folder = fromEnvironment && *fromEnvironment ? fromEnvironment : odbcinst_system_file_path(buffer);
    std::ifstream f(std::string(folder ? folder : "/etc") + "/odbcinst.ini");
    std::string line;
    bool inside = false;
    while (std::getline(f, line)) {
        // Trailing carriage returns and spaces are removed, so a file saved with CRLF line ends
        // still matches.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Every section header switches `inside`. Only keys under the section named
            // kDriverName, compared without case, are looked at.
            inside = lowerCase(line.substr(1, line.find(']') - 1)) == lowerCase(kDriverName);
            continue;
        }
        const auto eq = line.find('=');
        if (!inside || eq == std::string::npos)
            continue;
        // The key is trimmed only on its right and the value only on its left. The first matching
        // key in the section wins.
        std::string k = line.substr(0, eq);
        k.erase(k.find_last_not_of(" \t") + 1);
        if (lowerCase(k) == lowerCase(key)) {
            std::string v = line.substr(eq + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    }
    return {};
}

// The instance whose server name is `server`, among the folders our driver
// entry of odbcinst.ini lists.
std::optional<std::string> findInstance(const std::string& server)
{
    // The folders are separated by ';' or ':', and empty entries are skipped. For example,
    // "/a:/b;;/c" gives /a, /b and /c, which are tried in that order.
    const std::string list = driverSetting("TsqliteInstances");
    std::vector<std::string> dirs;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t sep = list.find_first_of(";:", start);
        const std::string d = list.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (!d.empty())
            dirs.push_back(d);
        if (sep == std::string::npos)
            break;
        start = sep + 1;
    }
    const std::string wanted = lowerCase(server);
    // An empty server name, "(local)", "." and "localhost" all mean the local machine.
    const bool local = wanted.empty() || wanted == "(local)" || wanted == "." || wanted == "localhost";
    std::vector<std::string> candidates;
    for (const std::string& d : dirs) {
        try {
            // Opening an Instance on a folder reads its server name; a folder that is not an
            // instance throws and is skipped by the catch below.
            tsqlite::Instance instance(d);
            // An exact match on the server name, without case, wins at once, even for a local
            // name.
            if (lowerCase(instance.serverName()) == wanted)
                return d;
            if (local)
                candidates.push_back(d);
        } catch (const std::exception&) {
            // a folder that holds no instance is passed over
        }
    }
    // A local name with no exact match resolves only when exactly one instance was found. With two
    // or more, the answer is nullopt, and connect reports 08001 rather than picking one.
    if (local && candidates.size() == 1)
        return candidates.front();
    return std::nullopt;
}

// The ODBC SQL type, column size and display size used by SQLDescribeCol, SQLColAttribute and
// convertCell all come from the engine's mapping of a column.
SQLSMALLINT sqlTypeOf(const tsqlite::Column& c)
{
    return SQLSMALLINT(tsqlite::odbcType(c));
}

SQLULEN columnSize(const tsqlite::Column& c)
{
    return SQLULEN(tsqlite::odbcColumnSize(c));
}

// Display size in characters. Decimals add 2 to the column size for a sign and a decimal point,
// and integers add 1 for a sign. Floats always take 24. Any other type uses its column size, or
// 255 when that size is 0.
SQLLEN displaySize(const tsqlite::Column& c)
{
    const SQLULEN n = columnSize(c);
    switch (c.type) {
    case tsqlite::ColumnType::Decimal:
        return SQLLEN(n + 2);
    case tsqlite::ColumnType::Float:
        return 24;
    case tsqlite::ColumnType::Int:
    case tsqlite::ColumnType::BigInt:
    case tsqlite::ColumnType::SmallInt:
    case tsqlite::ColumnType::TinyInt:
        return SQLLEN(n + 1);
    default:
        return n > 0 ? SQLLEN(n) : 255;
    }
}

bool parseTimestamp(const std::string& s, SQL_TIMESTAMP_STRUCT& ts)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    // Reads "y-m-d h:m:s.f". Only the date part is required (n of at least 3), and any field not
    // read stays 0, so a bare date gives midnight.
    const int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &sec, &ms);
    if (n < 3)
        return false;
    ts.year = SQLSMALLINT(y);
    ts.month = SQLUSMALLINT(mo);
    ts.day = SQLUSMALLINT(d);
    ts.hour = SQLUSMALLINT(h);
    ts.minute = SQLUSMALLINT(mi);
    ts.second = SQLUSMALLINT(sec);
    // The digits after the point are read as a whole number and taken as milliseconds, then scaled
    // to the nanoseconds of the ODBC structure. For example, ".123" gives 123000000.
    ts.fraction = SQLUINTEGER(ms) * 1000000u;
    return true;
}

// Declared early because convertCell and cellOf, which come before their definitions, use them.
std::string fromWide(const SQLWCHAR* w, std::size_t units);
std::u16string toWide(const std::string& s);

// A cell's value as the application asks for it.
SQLRETURN convertCell(Stmt* st, const tsqlite::Cell& cell, const tsqlite::Column& col, SQLSMALLINT cType,
    SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator, std::size_t* offset)
{
    using Kind = tsqlite::Cell::Kind;
    // A NULL cell can only be reported through an indicator. Without one, the call fails with
    // 22002 and nothing is written.
    if (cell.kind == Kind::Null) {
        if (!indicator)
            return st->error("22002", "Indicator variable required but not supplied");
        *indicator = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    // SQL_C_DEFAULT takes its C type from the column's ODBC SQL type. Any SQL type without a case
    // here, a decimal or nvarchar among them, falls back to SQL_C_CHAR text.
    if (cType == SQL_C_DEFAULT) {
        switch (sqlTypeOf(col)) {
        case SQL_INTEGER:
            cType = SQL_C_SLONG;
            break;
        case SQL_BIGINT:
            cType = SQL_C_SBIGINT;
            break;
        case SQL_SMALLINT:
            cType = SQL_C_SSHORT;
            break;
        case SQL_TINYINT:
            cType = SQL_C_UTINYINT;
            break;
        case SQL_BIT:
            cType = SQL_C_BIT;
            break;
        case SQL_DOUBLE:
            cType = SQL_C_DOUBLE;
            break;
        case SQL_TYPE_TIMESTAMP:
            cType = SQL_C_TYPE_TIMESTAMP;
            break;
        case SQL_VARBINARY:
            cType = SQL_C_BINARY;
            break;
        default:
            cType = SQL_C_CHAR;
            break;
        }
    }
    // Text and binary cells are used as stored; numbers are turned into text so they can still be
    // read as character data.
    const std::string asText = cell.kind == Kind::Text || cell.kind == Kind::Blob ? cell.text : cell.toString();
    // Integers and reals are used directly. Text is parsed with strtod, which skips leading
    // spaces; only trailing spaces may follow the number. For example, "12.5 " gives 12.5, while
    // "12abc" and "" give nullopt, which the callers report as 22018.
    const auto number = [&]() -> std::optional<double> {
        if (cell.kind == Kind::Integer)
            return double(cell.integer);
        if (cell.kind == Kind::Real)
            return cell.real;
        char* end = nullptr;
        const double v = std::strtod(cell.text.c_str(), &end);
        if (end == cell.text.c_str())
            return std::nullopt;
        while (*end == ' ')
            ++end;
        if (*end)
            return std::nullopt;
        return v;
    };
    // A number that is not whole is cut toward zero by the cast; for example, a text "3.9" stored
    // as an integer gives 3.
    const auto integer = [&]() -> std::optional<long long> {
        if (cell.kind == Kind::Integer)
            return cell.integer;
        const auto v = number();
        if (!v)
            return std::nullopt;
        return static_cast<long long>(*v);
    };
    const auto badCast = [&] { return st->error("22018", "Invalid character value for cast specification"); };
    // A whole number into the application's integer of type T (a bit is 0 or 1).
    const auto putInteger = [&]<typename T>(std::type_identity<T>) -> SQLRETURN {
        // A single lambda templated on the target type serves every integer C type. For SQL_C_BIT,
        // any nonzero value becomes 1.
        const auto v = integer();
        if (!v)
            return badCast();
        *static_cast<T*>(target) = cType == SQL_C_BIT ? T(*v != 0) : T(*v);
        if (indicator)
            *indicator = sizeof(T);
        return SQL_SUCCESS;
    };
    switch (cType) {
    case SQL_C_WCHAR: {
        // UTF-16, in pieces over several calls; `offset` counts bytes handed out.
        const std::u16string wide = toWide(asText);
        // The length is counted in bytes of UTF-16, two per unit. A character outside the Basic
        // Multilingual Plane takes 4 bytes.
        const std::size_t total = wide.size() * sizeof(SQLWCHAR);
        const std::size_t from = offset ? *offset : 0;
        // A call made after everything has been handed out gives SQL_NO_DATA. The `from > 0` test
        // means the first call on an empty value still succeeds.
        if (offset && from > 0 && from >= total)
            return SQL_NO_DATA;
        const std::size_t rest = total - std::min(from, total);
        // The indicator reports what remains from this call's starting point, not the whole value.
        // This is how SQLGetData reports the length of each piece.
        if (indicator)
            *indicator = SQLLEN(rest);
        // One unit is kept for the terminator, and the room is rounded down to whole units. For
        // example, a buffer of 9 bytes leaves 7, which is rounded to 6, so 3 units are copied and
        // then a NUL unit is written.
        std::size_t room = bufferLength >= SQLLEN(sizeof(SQLWCHAR)) ? std::size_t(bufferLength) - sizeof(SQLWCHAR) : 0;
        room -= room % sizeof(SQLWCHAR);
        const std::size_t n = std::min(rest, room);
        if (target && bufferLength >= SQLLEN(sizeof(SQLWCHAR))) {
            std::memcpy(target, reinterpret_cast<const char*>(wide.data()) + from, n);
            std::memset(static_cast<char*>(target) + n, 0, sizeof(SQLWCHAR));
        }
        // After an empty value the offset is set to 1, so that the next call on the same cell
        // returns SQL_NO_DATA.
        if (offset)
            *offset = rest == 0 ? 1 : from + n;
        if (n < rest) {
            st->info("01004", "String data, right truncation");
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    }
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
        // Long values come in pieces over several calls.
        const std::size_t from = offset ? *offset : 0;
        // The same piecewise reading as for wide text, but counted in bytes of the UTF-8 or binary
        // value.
        if (offset && from > 0 && from >= asText.size())
            return SQL_NO_DATA;
        const std::string rest = asText.substr(std::min(from, asText.size()));
        // Binary data has no terminator, so the whole buffer is filled. For example, 10 bytes into
        // a buffer of 4 come out in pieces of 4, 4 and 2, and a fourth call gives SQL_NO_DATA.
        if (cType == SQL_C_BINARY) {
            const std::size_t n = std::min<std::size_t>(rest.size(), std::size_t(std::max<SQLLEN>(bufferLength, 0)));
            if (target && n)
                std::memcpy(target, rest.data(), n);
            if (indicator)
                *indicator = SQLLEN(rest.size());
            if (offset)
                *offset = from + n;
            if (n < rest.size()) {
                st->info("01004", "String data, right truncation");
                return SQL_SUCCESS_WITH_INFO;
            }
            if (offset && rest.empty() && from > 0)
                return SQL_NO_DATA;
            return SQL_SUCCESS;
        }
        // Text keeps one byte for the NUL. For example, a 10-byte value read through a buffer of 4
        // comes out as 3, 3, 3 and then 1 byte, with indicators 10, 7, 4 and 1. A fifth call then
        // returns SQL_NO_DATA.
        const SQLRETURN rc = copyOut(st, rest, static_cast<SQLCHAR*>(target), bufferLength, indicator);
        if (offset)
            *offset = from + (bufferLength > 0 ? std::min<std::size_t>(rest.size(), std::size_t(bufferLength - 1)) : 0);
        if (offset && rest.empty())
            *offset = 1; // a second call on an empty value has no more data
        return rc;
    }
    // Signed and unsigned variants share one storage type of the same width. The value is cast
    // into it without any check of its range.
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_ULONG:
        return putInteger(std::type_identity<SQLINTEGER>{});
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return putInteger(std::type_identity<SQLBIGINT>{});
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
    case SQL_C_USHORT:
        return putInteger(std::type_identity<SQLSMALLINT>{});
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_BIT:
        return putInteger(std::type_identity<SQLCHAR>{});
    // Both go through number(); SQL_C_FLOAT is then narrowed to the single-precision SQLREAL.
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
        const auto v = number();
        if (!v)
            return badCast();
        if (cType == SQL_C_DOUBLE)
            *static_cast<SQLDOUBLE*>(target) = *v;
        else
            *static_cast<SQLREAL*>(target) = SQLREAL(*v);
        if (indicator)
            *indicator = cType == SQL_C_DOUBLE ? sizeof(SQLDOUBLE) : sizeof(SQLREAL);
        return SQL_SUCCESS;
    }
    // All four date and time types are parsed from the cell's text. A date target keeps only the
    // year, month and day, so a time of day in the value is dropped.
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!parseTimestamp(asText, ts))
            return badCast();
        if (cType == SQL_C_TYPE_DATE || cType == SQL_C_DATE) {
            auto* d = static_cast<SQL_DATE_STRUCT*>(target);
            d->year = ts.year;
            d->month = ts.month;
            d->day = ts.day;
            if (indicator)
                *indicator = sizeof(SQL_DATE_STRUCT);
        } else {
            *static_cast<SQL_TIMESTAMP_STRUCT*>(target) = ts;
            if (indicator)
                *indicator = sizeof(SQL_TIMESTAMP_STRUCT);
        }
        return SQL_SUCCESS;
    }
    // Any C type not listed above, such as numeric structures or intervals, is refused with HYC00.
    default:
        return st->error("HYC00", "Optional feature not implemented (C type " + std::to_string(cType) + ")");
    }
}

// Text in UTF-16 (the ODBC wide characters of unixODBC) as UTF-8, and back.
std::string fromWide(const SQLWCHAR* w, std::size_t units)
{
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t cp = w[i];
        // A high surrogate followed by a low one is combined into a single code point. For
        // example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (char32_t(w[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD; // a lone surrogate
        }
        tsqlite::appendUtf8(out, cp);
    }
    return out;
}

std::u16string toWide(const std::string& s)
{
    std::u16string out;
    // The lead byte decides the length of a sequence; continuation bytes are masked but not
    // checked. A lead byte that is not valid, or a sequence cut short at the end of the string,
    // gives U+FFFD and consumes one byte.
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < s.size()) {
            cp = ((c & 0x1f) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3f);
            n = 2;
        } else if ((c >> 4) == 14 && i + 2 < s.size()) {
            cp = ((c & 0x0f) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3f) << 6)
                | (static_cast<unsigned char>(s[i + 2]) & 0x3f);
            n = 3;
        } else if ((c >> 3) == 30 && i + 3 < s.size()) {
            cp = ((c & 0x07) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3f) << 12)
                | ((static_cast<unsigned char>(s[i + 2]) & 0x3f) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3f);
            n = 4;
        }
        i += n;
        // Code points above the Basic Multilingual Plane are split into a surrogate pair. For
        // example, 0x1F600 minus 0x10000 is 0xF600, which gives D800 + 0x3D = D83D and DC00 +
        // 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3ff));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// The size of one value of a fixed-size C type (for arrays of parameters).
SQLLEN fixedSize(SQLSMALLINT c)
{
    // 0 marks a type of variable length. parameterCell then steps through an array by the bound
    // buffer length, and SQLPutData refuses a data-at-execution value of a C type it cannot size.
    switch (c) {
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
        return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
        return 8;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
    case SQL_C_USHORT:
        return 2;
    case SQL_C_BIT:
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
        return 1;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
        return sizeof(SQL_DATE_STRUCT);
    default:
        return 0;
    }
}

// The C type read for a parameter bound with SQL_C_DEFAULT. Every small integer type is read as a
// 4-byte SQLINTEGER, and any type not listed is read as narrow text.
SQLSMALLINT defaultCType(SQLSMALLINT sqlType)
{
    switch (sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
        return SQL_C_SLONG;
    case SQL_BIGINT:
        return SQL_C_SBIGINT;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
        return SQL_C_DOUBLE;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return SQL_C_WCHAR;
    default:
        return SQL_C_CHAR;
    }
}

// Declared early because parameterCell, which comes before it, calls it.
std::optional<tsqlite::Cell> cellOf(Stmt* st, SQLSMALLINT c, const char* value, SQLLEN ind, SQLLEN bufferLength);

// The C type a parameter's value arrives in.
SQLSMALLINT parameterCType(const Param& p)
{
    return p.cType == SQL_C_DEFAULT ? defaultCType(p.sqlType) : p.cType;
}

// An application's parameter value as a cell: the value of parameter set `row` of the arrays
// bound (row 0 for a single set). A value the application sends later (data at execution) sets
// *atExec and gives a NULL for now.
std::optional<tsqlite::Cell> parameterCell(Stmt* st, const Param& p, SQLULEN row, bool* atExec)
{
    using tsqlite::Cell;
    // A parameter that is output only sends NULL; writeOutputs later fills its buffer from
    // paramValues.
    if (p.io == SQL_PARAM_OUTPUT)
        return Cell::null();
    const SQLSMALLINT c = parameterCType(p);
    // Where this set's value and indicator are: by column (arrays of each) or by row (structures).
    const SQLLEN offset = st->paramBindOffset ? SQLLEN(*st->paramBindOffset) : 0;
    // The stride between sets of values. In row-wise binding it is the structure size; in
    // column-wise binding it is the C type's fixed size, or else the bound buffer length. For
    // example, SQL_C_CHAR bound by column with a buffer length of 21 reads set 2 at value + 42.
    const SQLLEN element = st->paramBindType != SQL_PARAM_BIND_BY_COLUMN ? SQLLEN(st->paramBindType)
        : fixedSize(c)                                                   ? fixedSize(c)
                                                                         : p.bufferLength;
    // Indicators are one SQLLEN apart when bound by column; in row-wise binding they live in the
    // same structures as the values and share their stride.
    const SQLLEN indicatorStep
        = st->paramBindType != SQL_PARAM_BIND_BY_COLUMN ? SQLLEN(st->paramBindType) : SQLLEN(sizeof(SQLLEN));
    // Without a stride, every set after the first would read the first set's value, so the call is
    // refused.
    if (row > 0 && element <= 0 && p.value)
        return st->error("HY090", "Invalid string or buffer length (an array of parameters needs each value's length)"),
               std::nullopt;
    const char* value = p.value ? static_cast<const char*>(p.value) + offset + SQLLEN(row) * element : nullptr;
    const SQLLEN* indicator = p.indicator ? reinterpret_cast<const SQLLEN*>(
                                  reinterpret_cast<const char*>(p.indicator) + offset + SQLLEN(row) * indicatorStep)
                                          : nullptr;
    // With no indicator bound, the value is taken as NUL-terminated.
    const SQLLEN ind = indicator ? *indicator : SQL_NTS;
    // Both SQL_DATA_AT_EXEC and the values SQL_LEN_DATA_AT_EXEC(n) produces mean the value will
    // come later through SQLPutData.
    if (ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
        // Values sent later are accepted only for input parameters, and only when a single set
        // runs: execute passes `atExec` just in that case.
        if (!atExec || p.io != SQL_PARAM_INPUT)
            return st->error("HYC00",
                       "Optional feature not implemented (data-at-execution values for arrays or output parameters)"),
                   std::nullopt;
        *atExec = true;
        return Cell::null();
    }
    // An explicit NULL indicator and a null value pointer both send NULL.
    if (ind == SQL_NULL_DATA || !value)
        return Cell::null();
    return cellOf(st, c, value, ind, p.bufferLength);
}

// A value in C type `c` at `value` (`ind` its length in bytes or SQL_NTS) as a cell; nullopt
// after an error (in the diagnostics).
std::optional<tsqlite::Cell> cellOf(Stmt* st, SQLSMALLINT c, const char* value, SQLLEN ind, SQLLEN bufferLength)
{
    using tsqlite::Cell;
    switch (c) {
    case SQL_C_CHAR: {
        if (ind == SQL_NTS) {
            // A terminated text, never read past its buffer when the buffer's length is known.
            const std::size_t limit = bufferLength > 0 ? std::size_t(bufferLength) : std::string::npos;
            const std::size_t n = limit == std::string::npos ? std::strlen(value) : strnlen(value, limit);
            return Cell::of(std::string(value, n));
        }
        // Negative lengths other than SQL_NTS (and NULL, handled by the caller) are refused with
        // HY090.
        if (ind < 0)
            return st->error("HY090", "Invalid string or buffer length"), std::nullopt;
        return Cell::of(std::string(value, std::size_t(ind)));
    }
    case SQL_C_WCHAR: {
        const auto* w = reinterpret_cast<const SQLWCHAR*>(value);
        std::size_t units = 0;
        if (ind == SQL_NTS) {
            // The limit is counted in 16-bit units: a buffer of 20 bytes is searched through 10
            // units at most.
            const std::size_t limit = bufferLength > 0 ? std::size_t(bufferLength) / sizeof(SQLWCHAR) : std::size_t(-1);
            while (units < limit && w[units])
                ++units;
        } else if (ind >= 0) {
            // An explicit length is in bytes, and any odd last byte is dropped.
            units = std::size_t(ind) / sizeof(SQLWCHAR);
        } else {
            return st->error("HY090", "Invalid string or buffer length"), std::nullopt;
        }
        return Cell::of(fromWide(w, units));
    }
    case SQL_C_BINARY: {
        Cell cell;
        cell.kind = Cell::Kind::Blob;
        // A negative length gives an empty binary value.
        cell.text.assign(value, std::size_t(std::max<SQLLEN>(ind, 0)));
        return cell;
    }
    // Every integer C type is widened to a 64-bit integer cell. SQLCHAR is read as unsigned and
    // SQLSCHAR as signed, so a byte of 0xFF gives 255 for SQL_C_UTINYINT and -1 for
    // SQL_C_STINYINT.
    case SQL_C_SLONG:
    case SQL_C_LONG:
        return Cell::of(std::int64_t(*reinterpret_cast<const SQLINTEGER*>(value)));
    case SQL_C_ULONG:
        return Cell::of(std::int64_t(*reinterpret_cast<const SQLUINTEGER*>(value)));
    case SQL_C_SBIGINT:
        return Cell::of(std::int64_t(*reinterpret_cast<const SQLBIGINT*>(value)));
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
        return Cell::of(std::int64_t(*reinterpret_cast<const SQLSMALLINT*>(value)));
    case SQL_C_USHORT:
        return Cell::of(std::int64_t(*reinterpret_cast<const SQLUSMALLINT*>(value)));
    case SQL_C_BIT:
    case SQL_C_UTINYINT:
        return Cell::of(std::int64_t(*reinterpret_cast<const SQLCHAR*>(value)));
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
        return Cell::of(std::int64_t(*reinterpret_cast<const SQLSCHAR*>(value)));
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
        Cell cell;
        cell.kind = Cell::Kind::Real;
        cell.real = c == SQL_C_DOUBLE ? *reinterpret_cast<const SQLDOUBLE*>(value)
                                      : double(*reinterpret_cast<const SQLREAL*>(value));
        return cell;
    }
    // Timestamps become text with milliseconds: the fraction, in nanoseconds, is divided by
    // 1000000, so any part finer than a millisecond is dropped.
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
        const auto* ts = reinterpret_cast<const SQL_TIMESTAMP_STRUCT*>(value);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%03u", ts->year, ts->month, ts->day, ts->hour,
            ts->minute, ts->second, unsigned(ts->fraction / 1000000));
        return Cell::of(std::string(buf));
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
        const auto* d = reinterpret_cast<const SQL_DATE_STRUCT*>(value);
        char buf[64];
        // A date becomes the same text form, with its time at midnight.
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u 00:00:00.000", d->year, d->month, d->day);
        return Cell::of(std::string(buf));
    }
    default:
        st->error("HYC00", "Optional feature not implemented (parameter C type " + std::to_string(c) + ")");
        return std::nullopt;
    }
}

// Writes OUTPUT parameter values back into the application's buffers.
void writeOutputs(Stmt* st)
{
    // Output and input/output parameters are read back from paramValues after the batch has run. A
    // marker beyond the values gathered is skipped.
    for (auto& [number, p] : st->params) {
        if (p.io == SQL_PARAM_INPUT || number < 1 || number > st->paramValues.size())
            continue;
        const tsqlite::Cell& cell = st->paramValues[number - 1];
        tsqlite::Column col;
        // The cell's kind stands in for a column type, so that SQL_C_DEFAULT picks a matching C
        // type: integers become BigInt, reals become Float and anything else becomes text.
        col.type = cell.kind == tsqlite::Cell::Kind::Integer ? tsqlite::ColumnType::BigInt
            : cell.kind == tsqlite::Cell::Kind::Real         ? tsqlite::ColumnType::Float
                                                             : tsqlite::ColumnType::VarChar;
        // No offset is passed, so each value is written whole; text longer than the buffer is
        // truncated, with 01004 added to the statement.
        convertCell(st, cell, col, p.cType, p.value, p.bufferLength, p.indicator, nullptr);
    }
}

// The ODBC call escape {call name(?, ?)} as T-SQL, OUTPUT where the
// application bound an output parameter.
std::string callEscape(Stmt* st, const std::string& sql)
{
    std::string s = sql;
    const auto first = s.find_first_not_of(" \t\r\n");
    // Text that does not start with '{' is not an escape and is returned unchanged.
    if (first == std::string::npos || s[first] != '{')
        return s;
    const auto close = s.rfind('}');
    std::string inner = s.substr(first + 1, close == std::string::npos ? std::string::npos : close - first - 1);
    std::size_t i = inner.find_first_not_of(" \t");
    bool returnValue = false;
    // In "{? = call p(...)}", the leading marker is for the return value. It is dropped from the
    // EXEC, and the markers inside the parentheses are counted from 2.
    if (i != std::string::npos && inner[i] == '?') { // {? = call ...}
        returnValue = true;
        i = inner.find('=', i) + 1;
    }
    inner = inner.substr(i);
    inner.erase(0, inner.find_first_not_of(" \t"));
    // A brace that does not open "call" is returned as the application wrote it.
    if (lowerCase(inner.substr(0, 4)) != "call")
        return s;
    inner = inner.substr(4);
    const auto paren = inner.find('(');
    std::string name = inner.substr(0, paren);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    // The procedure name is copied as written, and the arguments follow it separated by ", ". For
    // example, "{call p(?, 5)}" with marker 1 bound for output gives "EXEC p ? OUTPUT, 5".
    std::string out = "EXEC " + name;
    if (paren != std::string::npos) {
        const auto end = inner.rfind(')');
        const std::string args
            = inner.substr(paren + 1, end == std::string::npos ? std::string::npos : end - paren - 1);
        SQLUSMALLINT marker = returnValue ? 2 : 1;
        std::string arg;
        bool firstArg = true;
        int depth = 0;
        // Only an argument that is exactly "?" advances the marker count. Literals and expressions
        // are copied as they stand, and empty arguments are skipped.
        const auto flush = [&]() {
            std::string a = arg;
            a.erase(0, a.find_first_not_of(" \t"));
            a.erase(a.find_last_not_of(" \t") + 1);
            if (a.empty())
                return;
            out += (firstArg ? " " : ", ") + a;
            if (a == "?") {
                const auto it = st->params.find(marker);
                if (it != st->params.end() && it->second.io != SQL_PARAM_INPUT)
                    out += " OUTPUT";
                ++marker;
            }
            firstArg = false;
            arg.clear();
        };
        bool quote = false;
        // Commas split arguments only at depth 0 and outside quotes. For example, "f(1,2)" and
        // "'a,b'" each stay one argument.
        for (char c : args) {
            if (c == '\'')
                quote = !quote;
            if (!quote && c == '(')
                ++depth;
            if (!quote && c == ')')
                --depth;
            if (!quote && depth == 0 && c == ',') {
                flush();
                continue;
            }
            arg += c;
        }
        flush();
    }
    return out;
}

// Runs the batch up to its first result set or row count.
SQLRETURN advance(Stmt* st)
{
    // Any current result is forgotten before the next one is looked for.
    st->hasResult = st->rows = st->rowValid = false;
    st->columns.clear();
    st->rowCount = -1;
    bool info = false;
    try {
        while (st->batch->nextResult()) {
            switch (st->batch->kind()) {
            // Messages (PRINT and the like) are added to the statement as 01000 information and do
            // not stop the search, so SQL_SUCCESS_WITH_INFO comes back with the next result.
            case tsqlite::Batch::Kind::Message:
                st->info("01000", st->batch->message(), 0);
                info = true;
                continue;
            case tsqlite::Batch::Kind::Count:
                st->hasResult = true;
                st->rowCount = SQLLEN(st->batch->rowCount());
                return info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
            case tsqlite::Batch::Kind::Rows:
                st->hasResult = st->rows = true;
                st->columns = st->batch->columns();
                // A new result set starts every column's SQLGetData offset at 0.
                st->readOffset.assign(st->columns.size(), 0);
                return info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
            }
        }
    } catch (const tsqlite::SqlError& e) {
        // A broken connection drops the session, so later calls on any statement of the connection
        // report 08003.
        if (e.connectionBroken())
            st->dbc->session.reset();
        return st->fromSql(e);
    }
    // Output parameters are written only once the batch has run to its end. Until then their
    // buffers keep whatever they held before.
    writeOutputs(st);
    return info ? SQL_SUCCESS_WITH_INFO : SQL_NO_DATA;
}

bool isCallEscape(const std::string& sql)
{
    const auto first = sql.find_first_not_of(" \t\r\n");
    return first != std::string::npos && sql[first] == '{';
}

// The values of parameter set `row`, in marker order; false after an error (in the diagnostics).
// With `atExec`, the markers whose values the application sends at execution are listed there.
bool gatherParameters(Stmt* st, SQLULEN row, std::vector<SQLUSMALLINT>* atExec = nullptr)
{
    // Values are gathered afresh for each execution and each parameter set.
    st->paramValues.clear();
    // Markers run from 1 to the highest bound number. A gap is sent as NULL; for example, with
    // markers 1 and 3 bound, the values are v1, NULL, v3.
    SQLUSMALLINT highest = 0;
    for (const auto& [n, p] : st->params)
        highest = std::max(highest, n);
    for (SQLUSMALLINT n = 1; n <= highest; ++n) {
        const auto it = st->params.find(n);
        if (it == st->params.end()) {
            st->paramValues.push_back(tsqlite::Cell::null());
            continue;
        }
        bool later = false;
        auto cell = parameterCell(st, it->second, row, atExec ? &later : nullptr);
        // The first value that cannot be converted stops gathering; its diagnostic is already on
        // the statement.
        if (!cell)
            return false;
        if (later)
            atExec->push_back(n);
        st->paramValues.push_back(std::move(*cell));
    }
    return true;
}

// Runs `batch` with the statement's parameter values (one set) up to its first result.
SQLRETURN runOnce(Stmt* st, const std::shared_ptr<tsqlite::Prepared>& batch)
{
    try {
        // The engine receives a pointer to paramValues, which stays in the statement so that
        // writeOutputs can read it after the batch has run.
        st->batch = st->dbc->session->execute(batch, &st->paramValues);
    } catch (const tsqlite::SqlError& e) {
        if (e.connectionBroken())
            st->dbc->session.reset();
        return st->fromSql(e);
    }
    const SQLRETURN rc = advance(st);
    // A batch with no result at all has still run successfully.
    if (rc == SQL_NO_DATA)
        return st->diags.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    return rc;
}

// Runs the statement: its prepared batch (translated once, at SQLPrepare) or `text`, once per
// set of parameter values. With values to be sent at execution it waits for them (SQL_NEED_DATA).
SQLRETURN execute(Stmt* st, const std::string& text, bool usePrepared)
{
    if (st->needsData())
        return st->error("HY010", "Function sequence error (data-at-execution values are awaited)");
    // Earlier results are dropped, but the data-at-execution test above comes first, so a waiting
    // execution is never disturbed.
    st->reset();
    if (!st->dbc->session)
        return st->error("08003", "Connection does not exist");
    std::shared_ptr<tsqlite::Prepared> batch;
    try {
        // The call escape marks OUTPUT parameters from the bindings: it is read again each time.
        if (usePrepared && st->compiled && !isCallEscape(text))
            batch = st->compiled;
        else
            batch = st->dbc->session->prepare(callEscape(st, text));
    } catch (const tsqlite::SqlError& e) {
        return st->fromSql(e);
    }
    // A paramset size of 0 is treated as 1.
    const SQLULEN sets = std::max<SQLULEN>(st->paramsetSize, 1);
    if (sets == 1) {
        std::vector<SQLUSMALLINT> atExec;
        if (!gatherParameters(st, 0, &atExec))
            return SQL_ERROR;
        // Values still to come keep the batch in `waiting`, and paramValues holds NULL for those
        // markers until SQLParamData fills them in. The batch runs only after the last value
        // arrives.
        if (!atExec.empty()) {
            st->atExec = std::move(atExec);
            st->waiting = batch;
            return SQL_NEED_DATA;
        }
        return runOnce(st, batch);
    }
    // Arrays of parameters: every set runs, in order; the first that fails ends the run, and the
    // status array says which sets ran, failed, or were not used.
    try {
        // A batch that can be described returns rows, and arrays of parameters are supported only
        // for statements that return none. An error from describing means the batch is not such a
        // query, so it runs.
        if (st->dbc->session->describe(batch))
            return st->error("HYC00", "Optional feature not implemented (arrays of parameters for a query)");
    } catch (const tsqlite::SqlError&) {
        // The statement is not a query whose columns can be known beforehand; it runs below.
    }
    SQLULEN processed = 0;
    SQLLEN total = 0;
    bool failed = false;
    for (SQLULEN row = 0; row < sets; ++row) {
        const auto status = [&](SQLUSMALLINT v) {
            if (st->paramStatus)
                st->paramStatus[row] = v;
        };
        // After a failed set, every later set is marked unused, and so is a set the application
        // marked SQL_PARAM_IGNORE. Neither counts as processed.
        if (failed || (st->paramOperation && st->paramOperation[row] == SQL_PARAM_IGNORE)) {
            status(SQL_PARAM_UNUSED);
            continue;
        }
        ++processed;
        // The number of diagnostics before this set runs, so that only this set's new records get
        // its row number.
        const std::size_t diagsBefore = st->diags.size();
        bool ok = gatherParameters(st, row);
        if (ok) {
            try {
                // Each set runs the whole batch to its end. Row counts add up across sets and
                // messages become 01000 information; any result set is read past unseen.
                auto run = st->dbc->session->execute(batch, &st->paramValues);
                while (run->nextResult()) {
                    if (run->kind() == tsqlite::Batch::Kind::Count)
                        total += SQLLEN(run->rowCount());
                    else if (run->kind() == tsqlite::Batch::Kind::Message)
                        st->info("01000", run->message());
                }
            } catch (const tsqlite::SqlError& e) {
                if (e.connectionBroken())
                    st->dbc->session.reset();
                st->fromSql(e);
                ok = false;
            }
        }
        // Records are tagged with the set number, counting from 1, and SQL_DIAG_ROW_NUMBER reads
        // it back.
        for (std::size_t d = diagsBefore; d < st->diags.size(); ++d)
            st->diags[d].row = SQLLEN(row + 1);
        status(ok ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR);
        failed = !ok;
        // A lost connection also stops the sets that follow.
        if (!st->dbc->session)
            failed = true;
    }
    if (st->paramsProcessed)
        *st->paramsProcessed = processed;
    // The summed count becomes the statement's only result. For example, three sets that each
    // insert one row give an SQLRowCount of 3.
    st->hasResult = true;
    st->rowCount = total;
    // One failed set makes the whole call SQL_ERROR, even though earlier sets have run and may
    // have changed data.
    if (failed)
        return SQL_ERROR;
    return st->diags.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// A plain static_cast: a null handle stays null, and the handle's real type is not checked.
template <typename T> T* cast(SQLHANDLE h)
{
    return static_cast<T*>(h);
}

// Every entry point locks its connection: the driver manager does not
// serialise calls, and a session is used by one thread at a time.
struct Guard {
    explicit Guard(std::recursive_mutex& m)
        : lock(m)
    {
    }
    std::lock_guard<std::recursive_mutex> lock;
};

// A statement entry point: the handle checked, its connection locked for the call, the
// statement's earlier diagnostics cleared, then body.
template <typename Body> SQLRETURN onStmt(SQLHSTMT hstmt, Body&& body)
{
    // The statement's connection is locked for the whole call. Its diagnostics are cleared first,
    // so each call reports only its own records.
    auto* st = cast<Stmt>(hstmt);
    if (!st)
        return SQL_INVALID_HANDLE;
    Guard g(st->dbc->mutex);
    st->clear();
    return body(st);
}

// A call that runs statements: they stop when the statement's query time-out passes or
// SQLCancel is called for it from another thread.
struct Watching {
    // The watch starts for this call and is attached to the session. The destructor detaches it
    // when the entry point returns, even on an early return.
    explicit Watching(Stmt* st)
        : dbc(st->dbc)
    {
        st->watch.start(st->queryTimeout);
        if (dbc->session)
            dbc->session->watch(&st->watch);
    }
    // The session is tested again here, because it may have been dropped during the call after a
    // broken connection.
    ~Watching()
    {
        if (dbc->session)
            dbc->session->watch(nullptr);
    }
    // Copying is deleted, so the watch is detached exactly once.
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    Dbc* dbc;
};

SQLRETURN connect(Dbc* dbc, const std::string& connectionString, std::string* completed)
{
    // Diagnostics from an earlier attempt are dropped.
    dbc->clear();
    auto attrs = parseConnectionString(connectionString);
    // A DSN supplies whatever the connection string does not.
    if (attrs.count("dsn") && !attrs["dsn"].empty()) {
        // Only the seven listed keys are read from the DSN, looked up under their written case in
        // odbc.ini. A key the connection string gives, even as empty, is never overridden.
        const std::string dsn = attrs["dsn"];
        for (const char* key : {"Server", "Database", "Trusted_Connection", "UID", "PWD", "APP", "WSID"}) {
            const std::string k = lowerCase(key);
            if (!attrs.count(k)) {
                const std::string v = profile(dsn, key, "odbc.ini");
                if (!v.empty())
                    attrs[k] = v;
            }
        }
    }
    // A missing Server key reads as empty, which findInstance treats as the local machine.
    const auto instance = findInstance(attrs["server"]);
    // The failure uses SQL Server's own text for an unreachable server and native error 53.
    if (!instance)
        return dbc->error("08001",
            "Named Pipes Provider: Could not open a connection to SQL Server [53]. The server '" + attrs["server"]
                + "' was not found or was not accessible.",
            53);
    tsqlite::OpenOptions o;
    const std::string trusted = lowerCase(attrs["trusted_connection"]);
    // Windows authentication is used for Trusted_Connection=yes or true, or when neither a UID nor
    // a Trusted_Connection value is given. For example, "UID=sa;PWD=x" logs in as sa, an empty
    // string is trusted, and "Trusted_Connection=no" without a UID logs in with an empty name.
    o.trusted = trusted == "yes" || trusted == "true" || (attrs["uid"].empty() && trusted.empty());
    if (!o.trusted) {
        o.login = attrs["uid"];
        o.password = attrs["pwd"];
    }
    o.program = attrs.count("app") ? attrs["app"] : std::string();
    // WSID names the client's computer; given empty, the session has no host name.
    if (attrs.count("wsid"))
        o.host = attrs["wsid"];
    // A Database key wins; otherwise the catalog set before connecting is used, which may be
    // empty.
    o.database = attrs.count("database") ? attrs["database"] : dbc->database;
    try {
        dbc->session = tsqlite::Session::open(*instance, o);
    } catch (const tsqlite::SqlError& e) {
        return dbc->fromSql(e);
    }
    // The "completed" string is the input unchanged: values taken from a DSN are not added to it.
    if (completed)
        *completed = connectionString;
    return SQL_SUCCESS;
}

} // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output)
{
    // Nothing can be returned without somewhere to put it, so a null output gives SQL_ERROR.
    if (!output)
        return SQL_ERROR;
    switch (type) {
    case SQL_HANDLE_ENV: {
        *output = new Env;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
        auto* env = cast<Env>(input);
        if (!env)
            return SQL_INVALID_HANDLE;
        auto* dbc = new Dbc;
        // The environment is only recorded; nothing in this file reads it back.
        dbc->env = env;
        *output = dbc;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
        auto* dbc = cast<Dbc>(input);
        if (!dbc)
            return SQL_INVALID_HANDLE;
        // Registering under the connection's lock keeps `statements` consistent with SQLFreeHandle
        // and SQLDisconnect running on other threads.
        Guard g(dbc->mutex);
        auto* st = new Stmt;
        st->dbc = dbc;
        dbc->statements.push_back(st);
        *output = st;
        return SQL_SUCCESS;
    }
    default:
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle)
{
    if (!handle)
        return SQL_INVALID_HANDLE;
    switch (type) {
    case SQL_HANDLE_ENV:
        // The environment is deleted without looking at any connections still open on it.
        delete cast<Env>(handle);
        return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
        auto* dbc = cast<Dbc>(handle);
        {
            Guard g(dbc->mutex);
            // Freeing a connection also frees its statements, so their handles must not be used
            // afterwards.
            for (Stmt* st : dbc->statements)
                delete st;
            dbc->statements.clear();
            dbc->session.reset();
        }
        delete dbc;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
        auto* st = cast<Stmt>(handle);
        Dbc* dbc = st->dbc;
        Guard g(dbc->mutex);
        // The statement leaves its connection's list before it is deleted, so SQLFreeHandle on the
        // connection and SQLDisconnect never touch it.
        dbc->statements.erase(std::remove(dbc->statements.begin(), dbc->statements.end(), st), dbc->statements.end());
        delete st;
        return SQL_SUCCESS;
    }
    default:
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    auto* e = cast<Env>(env);
    if (!e)
        return SQL_INVALID_HANDLE;
    // Only the ODBC version is stored; any other attribute is accepted and ignored.
    if (attribute == SQL_ATTR_ODBC_VERSION)
        e->version = SQLINTEGER(reinterpret_cast<SQLLEN>(value));
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* length)
{
    auto* e = cast<Env>(env);
    if (!e)
        return SQL_INVALID_HANDLE;
    // Attributes other than the ODBC version read as a 4-byte 0.
    if (attribute == SQL_ATTR_ODBC_VERSION && value)
        *static_cast<SQLINTEGER*>(value) = e->version;
    else if (value)
        *static_cast<SQLINTEGER*>(value) = 0;
    if (length)
        *length = sizeof(SQLINTEGER);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    auto* dbc = cast<Dbc>(hdbc);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    Guard g(dbc->mutex);
    dbc->clear();
    switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: {
        const auto mode = SQLUINTEGER(reinterpret_cast<SQLULEN>(value));
        // Nothing is run unless connected and the mode actually changes. Switching autocommit off
        // begins a transaction that stays open, and switching it back on commits it.
        if (dbc->session && mode != dbc->autocommit) {
            // Manual commit mode is an open transaction on the session.
            const auto out = dbc->session->run(mode == SQL_AUTOCOMMIT_OFF ? "BEGIN TRANSACTION" : "COMMIT TRANSACTION");
            // Only a failure to begin is reported; an error from the commit is not.
            if (out.error && mode == SQL_AUTOCOMMIT_OFF)
                return dbc->fromSql(*out.error);
        }
        // The mode is stored even when not connected; SQLEndTran and SQLGetConnectAttr read it.
        dbc->autocommit = mode;
        return SQL_SUCCESS;
    }
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_CONNECTION_TIMEOUT:
        dbc->loginTimeout = SQLUINTEGER(reinterpret_cast<SQLULEN>(value));
        return SQL_SUCCESS;
    // The name is kept for connect and, when a session exists, applied at once with USE. The name
    // is kept even if USE fails.
    case SQL_ATTR_CURRENT_CATALOG:
        dbc->database = text(static_cast<SQLCHAR*>(value), length);
        if (dbc->session) {
            const auto out = dbc->session->run("USE " + tsqlite::bracketName(dbc->database));
            if (out.error)
                return dbc->fromSql(*out.error);
        }
        return SQL_SUCCESS;
    default:
        return SQL_SUCCESS; // accepted, no effect
    }
}

SQLRETURN SQL_API SQLGetConnectAttr(
    SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* length)
{
    auto* dbc = cast<Dbc>(hdbc);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    Guard g(dbc->mutex);
    dbc->clear();
    switch (attribute) {
    case SQL_ATTR_CONNECTION_DEAD: {
        // Pooled connections are reused after this: answer it, and reset.
        bool dead = !dbc->session;
        // The connection is probed with SELECT 1. Only a broken-connection error counts as dead,
        // and that drops the session so later calls answer 08003.
        if (!dead) {
            const auto out = dbc->session->run("SELECT 1");
            dead = out.error.has_value() && out.error->connectionBroken();
            if (dead)
                dbc->session.reset();
        }
        if (value)
            *static_cast<SQLUINTEGER*>(value) = dead ? SQL_CD_TRUE : SQL_CD_FALSE;
        return SQL_SUCCESS;
    }
    case SQL_ATTR_AUTOCOMMIT:
        if (value)
            *static_cast<SQLUINTEGER*>(value) = dbc->autocommit;
        return SQL_SUCCESS;
    // A connected session answers with its current database, which follows any USE the application
    // ran. Otherwise the stored name is returned.
    case SQL_ATTR_CURRENT_CATALOG: {
        const std::string db = dbc->session ? dbc->session->currentDatabase() : dbc->database;
        SQLLEN full = 0;
        const SQLRETURN rc = copyOut(dbc, db, static_cast<SQLCHAR*>(value), bufferLength, &full);
        if (length)
            *length = SQLINTEGER(full);
        return rc;
    }
    default:
        // Any other attribute is written as a 4-byte 0.
        if (value)
            *static_cast<SQLUINTEGER*>(value) = 0;
        return SQL_SUCCESS;
    }
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
    SQLSMALLINT outLength, SQLSMALLINT* outLengthPtr, SQLUSMALLINT)
{
    auto* dbc = cast<Dbc>(hdbc);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    Guard g(dbc->mutex);
    std::string completed;
    const SQLRETURN rc = connect(dbc, text(in, inLength), &completed);
    // The completed string is copied out only after a plain SQL_SUCCESS. The window and completion
    // arguments are ignored, so no prompt is ever shown.
    if (rc == SQL_SUCCESS && (out || outLengthPtr))
        return copyOutSmall(dbc, completed, out, outLength, outLengthPtr);
    return rc;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user, SQLSMALLINT userLength,
    SQLCHAR* password, SQLSMALLINT passwordLength)
{
    auto* dbc = cast<Dbc>(hdbc);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    Guard g(dbc->mutex);
    // The DSN and user are turned into a connection string. Giving a user name turns off trusted
    // login; with no user, the DSN's own settings decide.
    std::string s = "DSN=" + text(dsn, dsnLength) + ";";
    const std::string uid = text(user, userLength);
    if (!uid.empty())
        s += "UID=" + uid + ";PWD=" + text(password, passwordLength) + ";Trusted_Connection=No;";
    return connect(dbc, s, nullptr);
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc)
{
    auto* dbc = cast<Dbc>(hdbc);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    Guard g(dbc->mutex);
    // Each statement loses its results but stays allocated, with its bindings, so it can be used
    // again after reconnecting.
    for (Stmt* st : dbc->statements)
        st->reset();
    dbc->session.reset();
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfo(
    SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* length)
{
    auto* dbc = cast<Dbc>(hdbc);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    Guard g(dbc->mutex);
    dbc->clear();
    // Text answers go through copyOutSmall, so truncation adds 01004 to the connection. u16 and
    // u32 write the two integer widths that SQLGetInfo uses.
    const auto str = [&](const std::string& s) {
        return copyOutSmall(dbc, s, static_cast<SQLCHAR*>(value), bufferLength, length);
    };
    const auto u16 = [&](SQLUSMALLINT v) {
        if (value)
            *static_cast<SQLUSMALLINT*>(value) = v;
        if (length)
            *length = sizeof(SQLUSMALLINT);
        return SQL_SUCCESS;
    };
    const auto u32 = [&](SQLUINTEGER v) {
        if (value)
            *static_cast<SQLUINTEGER*>(value) = v;
        if (length)
            *length = sizeof(SQLUINTEGER);
        return SQL_SUCCESS;
    };
    switch (type) {
    case SQL_DRIVER_NAME:
        return str("libtsqliteodbc.so");
    case SQL_DRIVER_VER:
        return str("01.00.0000");
    case SQL_DRIVER_ODBC_VER:
        return str("03.52");
    case SQL_ODBC_VER:
        return str("03.52.0000");
    case SQL_DBMS_NAME:
        return str("Microsoft SQL Server");
    case SQL_DBMS_VER:
        return str("15.00.2000");
    case SQL_SERVER_NAME:
        return str(dbc->session ? dbc->session->instance().serverName() : std::string());
    case SQL_DATABASE_NAME:
        return str(dbc->session ? dbc->session->currentDatabase() : std::string());
    case SQL_DATA_SOURCE_NAME:
        return str("");
    case SQL_USER_NAME:
        return str("");
    case SQL_IDENTIFIER_QUOTE_CHAR:
        return str("\"");
    case SQL_CATALOG_NAME_SEPARATOR:
        return str(".");
    case SQL_SEARCH_PATTERN_ESCAPE:
        // The escape character for '_' and '%' in catalogue patterns.
        return str("\\");
    case SQL_DATA_SOURCE_READ_ONLY:
        return str("N");
    case SQL_ACCESSIBLE_TABLES:
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURES:
        return str("Y");
    case SQL_MULT_RESULT_SETS:
        return str("Y");
    // 0 means no limit.
    case SQL_MAX_CONCURRENT_ACTIVITIES:
        return u16(0);
    case SQL_MAX_DRIVER_CONNECTIONS:
        return u16(0);
    case SQL_TXN_CAPABLE:
        return u16(SQL_TC_ALL);
    case SQL_CURSOR_COMMIT_BEHAVIOR:
        // A result still being read stays open across a commit (a table list kept open while each
        // table is written in a transaction of its own); a rollback ends it.
        return u16(SQL_CB_PRESERVE);
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        return u16(SQL_CB_CLOSE);
    case SQL_GETDATA_EXTENSIONS:
        return u32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER);
    case SQL_DEFAULT_TXN_ISOLATION:
        return u32(SQL_TXN_READ_COMMITTED);
    case SQL_TXN_ISOLATION_OPTION:
        return u32(SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE);
    case SQL_SCROLL_OPTIONS:
        return u32(SQL_SO_FORWARD_ONLY);
    case SQL_ODBC_INTERFACE_CONFORMANCE:
        return u32(SQL_OIC_CORE);
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
        return u16(128);
    default:
        // An unknown type writes a 4-byte 0 only when the buffer can hold it, and reports a length
        // of 0.
        if (value && bufferLength >= SQLSMALLINT(sizeof(SQLUINTEGER)))
            *static_cast<SQLUINTEGER*>(value) = 0;
        if (length)
            *length = 0;
        return SQL_SUCCESS;
    }
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* sql, SQLINTEGER length)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        // The data-at-execution test comes before the compiled batch is dropped, so an execution
        // waiting for values keeps its batch.
        if (st->needsData())
            return st->error("HY010", "Function sequence error (data-at-execution values are awaited)");
        // A direct execution replaces any prepared statement; SQLExecute afterwards fails with
        // HY010 until SQLPrepare is called again.
        st->isPrepared = false;
        st->compiled.reset();
        st->described.reset();
        // The time-out and cancel cover the translation and the run up to the first result.
        Watching w(st);
        return execute(st, text(sql, length), false);
    });
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* sql, SQLINTEGER length)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        st->reset();
        st->prepared = text(sql, length);
        st->isPrepared = true;
        st->compiled.reset();
        st->described.reset();
        if (!st->dbc->session)
            return st->error("08003", "Connection does not exist");
        // The text is read once here; each statement is translated on its first run and kept.
        try {
            // prepare() can fail without a session only if the check above is removed; keep the
            // order.
            st->compiled = st->dbc->session->prepare(st->prepared);
        } catch (const tsqlite::SqlError& e) {
            return st->fromSql(e);
        }
        // Its first statement is translated now; what the translation finds wrong (a table made
        // by an earlier statement of the batch, say) is reported when it runs, as SQL Server's
        // deferred preparation does.
        try {
            // Errors from translation are deliberately swallowed, and SQLPrepare still returns
            // SQL_SUCCESS.
            st->dbc->session->translate(st->compiled);
        } catch (const tsqlite::SqlError& e) {
            // A broken connection drops the session; the next SQLExecute then reports 08003.
            if (e.connectionBroken())
                st->dbc->session.reset();
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        if (!st->isPrepared)
            return st->error("HY010", "Function sequence error");
        Watching w(st);
        // The prepared text is passed so that execute can read a call escape again with the
        // current bindings.
        return execute(st, st->prepared, true);
    });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* count)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        if (!st->isPrepared || !st->compiled)
            return st->error("HY010", "Function sequence error");
        // Counts the markers of the compiled batch, not the parameters bound.
        if (count)
            *count = SQLSMALLINT(tsqlite::Session::parameterCount(*st->compiled));
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT cType,
    SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        // Marker 0 is refused. Binding the same number again replaces the earlier binding.
        if (number < 1)
            return st->error("07009", "Invalid descriptor index");
        // Only the pointers are kept. Their contents are read at each execution, for each
        // parameter set.
        st->params[number] = Param{io, cType, sqlType, size, digits, value, bufferLength, indicator};
        return SQL_SUCCESS;
    });
}

} // extern "C"

namespace {

// The columns a statement describes: those of its current result, or, for a prepared statement
// not run yet, those its first query will return. False after an error.
bool describedColumns(Stmt* st, const std::vector<tsqlite::Column>*& out)
{
    out = nullptr;
    // A current result set describes itself.
    if (st->rows) {
        out = &st->columns;
        return true;
    }
    // A count result, an unprepared statement, or a lost connection describes no columns: `out`
    // stays null, which callers report as 0 columns.
    if (st->batch || !st->isPrepared || !st->compiled || !st->dbc->session)
        return true;
    // The description of a prepared batch is computed once and cached. SQLPrepare, SQLExecDirect
    // and the catalogue functions clear the cache. A batch that returns no rows is cached as an
    // empty list.
    if (!st->described) {
        try {
            st->described = st->dbc->session->describe(st->compiled).value_or(std::vector<tsqlite::Column>{});
        } catch (const tsqlite::SqlError& e) {
            st->fromSql(e);
            return false;
        }
    }
    out = &*st->described;
    return true;
}

} // namespace

extern "C" {

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        const std::vector<tsqlite::Column>* columns = nullptr;
        if (!describedColumns(st, columns))
            return SQL_ERROR;
        if (count)
            *count = columns ? SQLSMALLINT(columns->size()) : 0;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT number, SQLCHAR* name, SQLSMALLINT bufferLength,
    SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        const std::vector<tsqlite::Column>* columns = nullptr;
        if (!describedColumns(st, columns))
            return SQL_ERROR;
        // Columns are numbered from 1; column 0 and numbers past the last are refused with 07009.
        if (!columns || number < 1 || number > columns->size())
            return st->error("07009", "Invalid descriptor index");
        const tsqlite::Column& c = (*columns)[number - 1];
        if (type)
            *type = sqlTypeOf(c);
        if (size)
            *size = columnSize(c);
        if (digits)
            *digits = SQLSMALLINT(tsqlite::odbcDecimalDigits(c));
        if (nullable)
            *nullable = c.nullable == 1 ? SQL_NULLABLE : c.nullable == 0 ? SQL_NO_NULLS : SQL_NULLABLE_UNKNOWN;
        return copyOutSmall(st, c.name, name, bufferLength, nameLength);
    });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER charValue,
    SQLSMALLINT bufferLength, SQLSMALLINT* length, SQLLEN* numericValue)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        const std::vector<tsqlite::Column>* columns = nullptr;
        if (!describedColumns(st, columns))
            return SQL_ERROR;
        // SQL_DESC_COUNT needs no valid column number, so it is answered before the number is
        // checked.
        if (field == SQL_DESC_COUNT) {
            if (numericValue)
                *numericValue = columns ? SQLLEN(columns->size()) : 0;
            return SQL_SUCCESS;
        }
        if (!columns || number < 1 || number > columns->size())
            return st->error("07009", "Invalid descriptor index");
        const tsqlite::Column& c = (*columns)[number - 1];
        const auto str = [&](const std::string& v) {
            return copyOutSmall(st, v, static_cast<SQLCHAR*>(charValue), bufferLength, length);
        };
        const auto num = [&](SQLLEN v) {
            if (numericValue)
                *numericValue = v;
            return SQL_SUCCESS;
        };
        switch (field) {
        case SQL_DESC_NAME:
        case SQL_DESC_LABEL:
        case SQL_COLUMN_NAME:
            return str(c.name);
        case SQL_DESC_TYPE_NAME: {
            // The array is indexed by the numeric value of ColumnType, so its order must follow
            // that enum's order exactly.
            static const char* names[] = {"int", "bigint", "smallint", "tinyint", "bit", "decimal", "float", "char",
                "varchar", "nvarchar", "datetime", "varbinary"};
            // An identity column has " identity" appended, so the name reads, for example, "int
            // identity".
            return str(std::string(names[int(c.type)]) + (c.identity ? " identity" : ""));
        }
        case SQL_DESC_TYPE:
        case SQL_DESC_CONCISE_TYPE:
            return num(sqlTypeOf(c));
        case SQL_DESC_LENGTH:
        case SQL_DESC_PRECISION:
        case SQL_COLUMN_LENGTH:
        case SQL_COLUMN_PRECISION:
            return num(SQLLEN(columnSize(c)));
        case SQL_DESC_SCALE:
        case SQL_COLUMN_SCALE:
            return num(tsqlite::odbcDecimalDigits(c));
        case SQL_DESC_DISPLAY_SIZE:
            return num(displaySize(c));
        case SQL_DESC_OCTET_LENGTH:
            // Four bytes are allowed per unit of the column size.
            return num(SQLLEN(columnSize(c)) * 4);
        case SQL_DESC_NULLABLE:
        case SQL_COLUMN_NULLABLE:
            return num(c.nullable == 1 ? SQL_NULLABLE : c.nullable == 0 ? SQL_NO_NULLS : SQL_NULLABLE_UNKNOWN);
        // Only tinyint and bit are reported as unsigned.
        case SQL_DESC_UNSIGNED:
            return num(
                c.type == tsqlite::ColumnType::TinyInt || c.type == tsqlite::ColumnType::Bit ? SQL_TRUE : SQL_FALSE);
        case SQL_DESC_AUTO_UNIQUE_VALUE:
            return num(c.identity ? SQL_TRUE : SQL_FALSE);
        case SQL_DESC_BASE_COLUMN_NAME:
            // When the column does not read a table column directly, its own name stands in for
            // the base column.
            return str(c.baseColumn.empty() ? c.name : c.baseColumn);
        case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_TABLE_NAME:
            return str(c.baseTable);
        case SQL_DESC_SCHEMA_NAME:
            // Only a column read from a table gets a schema, and it is always "dbo".
            return str(c.baseTable.empty() ? std::string() : std::string("dbo"));
        case SQL_DESC_CATALOG_NAME:
            return str(c.baseTable.empty() || !st->dbc->session ? std::string() : st->dbc->session->currentDatabase());
        case SQL_DESC_CASE_SENSITIVE:
            return num(SQL_FALSE);
        case SQL_DESC_SEARCHABLE:
            return num(SQL_PRED_SEARCHABLE);
        case SQL_DESC_UPDATABLE:
            return num(SQL_ATTR_READWRITE_UNKNOWN);
        default:
            // An unknown field clears the text buffer and reports 0 for both the length and the
            // number.
            if (charValue && bufferLength > 0)
                *static_cast<char*>(charValue) = 0;
            if (length)
                *length = 0;
            return num(0);
        }
    });
}

SQLRETURN SQL_API SQLBindCol(
    SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        // Passing both pointers as null unbinds the column. Binding column 0 is stored, but
        // SQLFetch never writes it.
        if (!value && !indicator)
            st->bound.erase(number);
        else
            st->bound[number] = BoundColumn{cType, value, bufferLength, indicator};
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        // A row can only be fetched while a result set is current.
        if (!st->rows || !st->batch)
            return st->error("24000", "Invalid cursor state");
        try {
            // The row limit counts every fetch since the last SQL_CLOSE. With maxRows 2, for
            // example, the third SQLFetch returns SQL_NO_DATA without reading another row.
            if (st->maxRows > 0 && st->rowsFetched >= st->maxRows)
                return SQL_NO_DATA;
            Watching w(st);
            // Only reading the row is watched. Converting it into the bound buffers happens after
            // the time-out and cancel are detached.
            if (!st->batch->fetch(st->row)) {
                st->rowValid = false;
                if (st->rowsFetchedPtr)
                    *st->rowsFetchedPtr = 0;
                return SQL_NO_DATA;
            }
        } catch (const tsqlite::SqlError& e) {
            return st->fromSql(e);
        }
        ++st->rowsFetched;
        st->rowValid = true;
        // A new row starts every column's SQLGetData offset at 0.
        std::fill(st->readOffset.begin(), st->readOffset.end(), 0);
        if (st->rowsFetchedPtr)
            *st->rowsFetchedPtr = 1;
        if (st->rowStatusPtr)
            *st->rowStatusPtr = SQL_ROW_SUCCESS;
        SQLRETURN rc = SQL_SUCCESS;
        // Bound columns are written in column order. The first conversion error stops the loop and
        // leaves later columns unwritten. Truncation in any column makes the result
        // SQL_SUCCESS_WITH_INFO.
        for (auto& [number, b] : st->bound) {
            // A bound number past the row's columns is skipped.
            if (number < 1 || number > st->row.size())
                continue;
            const SQLRETURN r = convertCell(st, st->row[number - 1], st->columns[number - 1], b.cType, b.value,
                b.bufferLength, b.indicator, nullptr);
            if (r == SQL_ERROR)
                return r;
            if (r == SQL_SUCCESS_WITH_INFO)
                rc = r;
        }
        return rc;
    });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT hstmt, SQLSMALLINT orientation, SQLLEN)
{
    // Only forward fetching is supported; any other orientation adds HY106 to the statement.
    if (orientation != SQL_FETCH_NEXT) {
        auto* st = cast<Stmt>(hstmt);
        if (!st)
            return SQL_INVALID_HANDLE;
        return st->error("HY106", "Fetch type out of range");
    }
    return SQLFetch(hstmt);
}

SQLRETURN SQL_API SQLGetData(
    SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        // SQLGetData needs a row, so it fails before the first fetch and after the last one.
        if (!st->rowValid)
            return st->error("24000", "Invalid cursor state");
        if (number < 1 || number > st->row.size())
            return st->error("07009", "Invalid descriptor index");
        // The column's offset lets repeated calls on the same column return a long value in
        // pieces.
        return convertCell(st, st->row[number - 1], st->columns[number - 1], cType, value, bufferLength, indicator,
            &st->readOffset[number - 1]);
    });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* count)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        // A result set has no row count; a count result, or the total from an array of parameter
        // sets, is reported.
        if (count)
            *count = st->rows ? -1 : st->rowCount;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        // A statement that never ran, or whose results were closed, has no more results.
        if (!st->batch)
            return SQL_NO_DATA;
        Watching w(st);
        return advance(st);
    });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        switch (option) {
        case SQL_CLOSE:
            // Closing also abandons an execution that is waiting for data-at-execution values.
            st->abandonData();
            if (st->batch) {
                // The rest of the batch still runs, as closing a cursor on SQL Server does.
                Watching w(st);
                // Errors in the rest of the batch are discarded.
                try {
                    while (st->batch->nextResult()) { }
                } catch (const tsqlite::SqlError&) {
                }
                // Output parameters are written once the batch has been run to its end.
                writeOutputs(st);
            }
            st->reset();
            // The row count for SQL_ATTR_MAX_ROWS starts again.
            st->rowsFetched = 0;
            return SQL_SUCCESS;
        case SQL_UNBIND:
            st->bound.clear();
            return SQL_SUCCESS;
        case SQL_RESET_PARAMS:
            // Parameter bindings are dropped, but the prepared batch is kept.
            st->params.clear();
            return SQL_SUCCESS;
        case SQL_DROP:
            // This runs inside onStmt's lock; the mutex is recursive, so SQLFreeHandle can lock it
            // again. After the statement is deleted, only the connection's mutex is touched while
            // unlocking.
            return SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
        default:
            return SQL_SUCCESS;
        }
    });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT hstmt)
{
    return SQLFreeStmt(hstmt, SQL_CLOSE);
}

// Stops what the statement is doing. Called from another thread while the statement runs, the
// statement stops at its next check (within milliseconds) and its call fails with HY008; called
// while the statement awaits data-at-execution values, the execution is abandoned. Otherwise it
// has no effect. It takes the connection's lock only when free: a running call holds it.
SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt)
{
    auto* st = cast<Stmt>(hstmt);
    if (!st)
        return SQL_INVALID_HANDLE;
    // The flag is set before trying the lock, so a call running on another thread sees it at its
    // next check.
    st->watch.cancelled = true;
    std::unique_lock<std::recursive_mutex> lock(st->dbc->mutex, std::try_to_lock);
    // Getting the lock means no call is running. The flag is cleared so that the next call is not
    // cancelled, and any execution waiting for data is dropped.
    if (lock.owns_lock()) {
        st->watch.cancelled = false;
        st->clear();
        st->abandonData();
    }
    return SQL_SUCCESS;
}

// Data at execution: each call hands the application the buffer pointer of the next parameter
// whose value it sends with SQLPutData; after the last one the statement runs.
SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER* token)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        if (!st->needsData())
            return st->error("HY010", "Function sequence error");
        if (st->sending) {
            // The value just sent becomes the parameter's.
            const Param& p = st->params[*st->sending];
            // A parameter that SQLParamData named must get at least one SQLPutData, even if it is
            // a NULL. Otherwise the whole execution is abandoned.
            if (!st->sentAny) {
                st->abandonData();
                return st->error("HY010", "Function sequence error (no value was sent for a parameter)");
            }
            std::optional<tsqlite::Cell> cell = tsqlite::Cell::null();
            if (!st->sentNull)
                cell = cellOf(st, parameterCType(p), st->sent.data(), SQLLEN(st->sent.size()), SQLLEN(st->sent.size()));
            if (!cell) {
                st->abandonData();
                return SQL_ERROR;
            }
            // The value replaces the NULL that execute left at this marker's place in paramValues.
            st->paramValues[*st->sending - 1] = std::move(*cell);
            st->sending.reset();
        }
        if (st->atExecNext < st->atExec.size()) {
            // Markers are requested in ascending order. The token given back is the value pointer
            // the application bound, which it uses to tell the parameters apart.
            const SQLUSMALLINT n = st->atExec[st->atExecNext++];
            st->sending = n;
            st->sent.clear();
            st->sentNull = st->sentAny = false;
            if (token)
                *token = st->params[n].value;
            return SQL_NEED_DATA;
        }
        // The waiting state is cleared before running, so a failed run leaves the statement free
        // for a new execution.
        const std::shared_ptr<tsqlite::Prepared> batch = st->waiting;
        st->abandonData();
        if (!st->dbc->session)
            return st->error("08003", "Connection does not exist");
        Watching w(st);
        return runOnce(st, batch);
    });
}

// A piece of the value of the parameter SQLParamData named: text and binary values may come in
// several pieces, other types in one.
SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER data, SQLLEN length)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        // SQLPutData is valid only between an SQLParamData that returned SQL_NEED_DATA and the
        // next SQLParamData.
        if (!st->needsData() || !st->sending)
            return st->error("HY010", "Function sequence error");
        const SQLSMALLINT c = parameterCType(st->params[*st->sending]);
        // Only text and binary values may arrive in several pieces; a fixed-size value must come
        // in a single call.
        const bool pieces = c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY;
        if (st->sentNull || (st->sentAny && !pieces))
            return st->error("HY011", "Attribute cannot be set now (the value was already sent whole)");
        // NULL is accepted only as the first and only piece of a value.
        if (length == SQL_NULL_DATA) {
            if (st->sentAny)
                return st->error("HY011", "Attribute cannot be set now (NULL after a piece of a value)");
            st->sentNull = st->sentAny = true;
            return SQL_SUCCESS;
        }
        const char* bytes = static_cast<const char*>(data);
        std::size_t n = 0;
        // A fixed-size type takes its length from the C type, and `length` is ignored.
        if (!pieces)
            n = std::size_t(fixedSize(c));
        else if (length == SQL_NTS && c == SQL_C_CHAR && bytes)
            n = std::strlen(bytes);
        else if (length == SQL_NTS && c == SQL_C_WCHAR && bytes) {
            // Wide text is counted up to a NUL unit, and its length is then turned into bytes.
            const auto* w = reinterpret_cast<const SQLWCHAR*>(bytes);
            while (w[n])
                ++n;
            n *= sizeof(SQLWCHAR);
        } else if (length >= 0)
            n = std::size_t(length);
        else
            return st->error("HY090", "Invalid string or buffer length");
        // A null pointer is allowed only for a piece of length 0.
        if (n > 0 && !bytes)
            return st->error("HY009", "Invalid use of null pointer");
        // A C type of no known fixed size cannot be sent at execution.
        if (n == 0 && !pieces)
            return st->error("HYC00", "Optional feature not implemented (data-at-execution values of this C type)");
        // A value is held whole until the statement runs: bounded as the server bounds a value.
        constexpr std::size_t kMaxValue = 1000000000;
        // The limit is tested as `n > limit - held` so the sum cannot overflow. For example, with
        // 999,999,990 bytes held, a piece of 20 is refused with 22001.
        if (n > kMaxValue - st->sent.size())
            return st->error("22001", "String data, right truncation (a value over 1,000,000,000 bytes)");
        st->sent.append(bytes ? bytes : "", n);
        st->sentAny = true;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        switch (attribute) {
        case SQL_ATTR_QUERY_TIMEOUT:
            // The time-out is stored here and handed to the watch at the start of each call that
            // runs statements.
            st->queryTimeout = reinterpret_cast<SQLULEN>(value);
            break;
        case SQL_ATTR_MAX_ROWS:
            st->maxRows = reinterpret_cast<SQLULEN>(value);
            break;
        case SQL_ATTR_ROWS_FETCHED_PTR:
            st->rowsFetchedPtr = static_cast<SQLULEN*>(value);
            break;
        case SQL_ATTR_ROW_STATUS_PTR:
            st->rowStatusPtr = static_cast<SQLUSMALLINT*>(value);
            break;
        // A fetch returns one row at a time, so any row array size other than 1 is refused.
        case SQL_ATTR_ROW_ARRAY_SIZE:
            if (reinterpret_cast<SQLULEN>(value) != 1)
                return st->error("HYC00", "Optional feature not implemented (row arrays)");
            break;
        // The paramset size must be at least 1; it takes effect at the next execution.
        case SQL_ATTR_PARAMSET_SIZE:
            if (reinterpret_cast<SQLULEN>(value) < 1)
                return st->error("HY024", "Invalid attribute value");
            st->paramsetSize = reinterpret_cast<SQLULEN>(value);
            break;
        case SQL_ATTR_PARAM_BIND_TYPE:
            st->paramBindType = reinterpret_cast<SQLULEN>(value);
            break;
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
            st->paramBindOffset = static_cast<SQLULEN*>(value);
            break;
        case SQL_ATTR_PARAM_STATUS_PTR:
            st->paramStatus = static_cast<SQLUSMALLINT*>(value);
            break;
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            st->paramsProcessed = static_cast<SQLULEN*>(value);
            break;
        case SQL_ATTR_PARAM_OPERATION_PTR:
            st->paramOperation = static_cast<SQLUSMALLINT*>(value);
            break;
        default:
            break; // cursor and concurrency kinds: a forward-only cursor serves them
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* length)
{
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        SQLULEN v = 0;
        switch (attribute) {
        case SQL_ATTR_QUERY_TIMEOUT:
            v = st->queryTimeout;
            break;
        case SQL_ATTR_MAX_ROWS:
            v = st->maxRows;
            break;
        case SQL_ATTR_ROW_ARRAY_SIZE:
            v = 1;
            break;
        case SQL_ATTR_PARAMSET_SIZE:
            v = st->paramsetSize;
            break;
        case SQL_ATTR_PARAM_BIND_TYPE:
            v = st->paramBindType;
            break;
        case SQL_ATTR_PARAM_STATUS_PTR:
            v = reinterpret_cast<SQLULEN>(st->paramStatus);
            break;
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            v = reinterpret_cast<SQLULEN>(st->paramsProcessed);
            break;
        case SQL_ATTR_CURSOR_TYPE:
            v = SQL_CURSOR_FORWARD_ONLY;
            break;
        case SQL_ATTR_CONCURRENCY:
            v = SQL_CONCUR_READ_ONLY;
            break;
        // There are no separate descriptor objects: the statement handle itself is returned for
        // all four descriptors.
        case SQL_ATTR_APP_ROW_DESC:
        case SQL_ATTR_APP_PARAM_DESC:
        case SQL_ATTR_IMP_ROW_DESC:
        case SQL_ATTR_IMP_PARAM_DESC:
            v = reinterpret_cast<SQLULEN>(st);
            break;
        default:
            break;
        }
        // Every answer is written as a full SQLULEN, whatever the attribute.
        if (value)
            *static_cast<SQLULEN*>(value) = v;
        if (length)
            *length = sizeof(SQLULEN);
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion)
{
    // A transaction at environment level is accepted and has no effect.
    if (type != SQL_HANDLE_DBC)
        return SQL_SUCCESS;
    auto* dbc = cast<Dbc>(handle);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    Guard g(dbc->mutex);
    dbc->clear();
    // In autocommit mode there is no open transaction to end.
    if (!dbc->session || dbc->autocommit == SQL_AUTOCOMMIT_ON)
        return SQL_SUCCESS;
    const auto out = dbc->session->run(completion == SQL_COMMIT ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION");
    // Errors numbered 3902 and 3903 are passed over, so that a new transaction still begins.
    if (out.error && out.error->number() != 3902 && out.error->number() != 3903)
        return dbc->fromSql(*out.error);
    // Manual-commit mode always keeps a transaction open, so a new one begins straight after each
    // commit or rollback.
    const auto again = dbc->session->run("BEGIN TRANSACTION");
    return again.error ? dbc->fromSql(*again.error) : SQL_SUCCESS;
}

// The type names which cast applies; the handle itself is not checked against that type.
static Handle* handleOf(SQLSMALLINT type, SQLHANDLE h)
{
    switch (type) {
    case SQL_HANDLE_ENV:
        return cast<Env>(h);
    case SQL_HANDLE_DBC:
        return cast<Dbc>(h);
    case SQL_HANDLE_STMT:
        return cast<Stmt>(h);
    default:
        return nullptr;
    }
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
    SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT bufferLength, SQLSMALLINT* length)
{
    Handle* h = handleOf(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    // Records are numbered from 1. A number out of range returns SQL_NO_DATA, which ends an
    // application's loop over the records.
    if (record < 1 || std::size_t(record) > h->diags.size())
        return SQL_NO_DATA;
    const DiagRecord& d = h->diags[std::size_t(record) - 1];
    if (state) {
        // The SQLSTATE is at most 5 characters plus a NUL, so the buffer must hold 6 bytes.
        std::memcpy(state, d.sqlstate.c_str(), std::min<std::size_t>(d.sqlstate.size(), 5));
        state[std::min<std::size_t>(d.sqlstate.size(), 5)] = 0;
    }
    if (native)
        *native = d.native;
    // Truncation of the message is recorded on a scratch handle, so reading a diagnostic never
    // adds a record to the list being read.
    Handle scratch;
    return copyOutSmall(&scratch, d.message, message, bufferLength, length);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
    SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* length)
{
    Handle* h = handleOf(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    Handle scratch;
    // Record 0 holds the header fields: the count of records, the return code, and the statement's
    // row count.
    if (record == 0) {
        switch (field) {
        case SQL_DIAG_NUMBER:
            if (value)
                *static_cast<SQLINTEGER*>(value) = SQLINTEGER(h->diags.size());
            return SQL_SUCCESS;
        case SQL_DIAG_RETURNCODE:
            if (value)
                *static_cast<SQLRETURN*>(value) = h->lastReturn;
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_COUNT:
            if (value)
                *static_cast<SQLLEN*>(value) = type == SQL_HANDLE_STMT ? cast<Stmt>(handle)->rowCount : 0;
            return SQL_SUCCESS;
        case SQL_DIAG_CURSOR_ROW_COUNT:
            if (value)
                *static_cast<SQLLEN*>(value) = 0;
            return SQL_SUCCESS;
        case SQL_DIAG_DYNAMIC_FUNCTION:
            return copyOutSmall(&scratch, "", static_cast<SQLCHAR*>(value), bufferLength, length);
        default:
            return SQL_SUCCESS;
        }
    }
    if (record < 1 || std::size_t(record) > h->diags.size())
        return SQL_NO_DATA;
    const DiagRecord& d = h->diags[std::size_t(record) - 1];
    switch (field) {
    case SQL_DIAG_SQLSTATE:
        return copyOutSmall(&scratch, d.sqlstate, static_cast<SQLCHAR*>(value), bufferLength, length);
    case SQL_DIAG_NATIVE:
        if (value)
            *static_cast<SQLINTEGER*>(value) = d.native;
        return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
        return copyOutSmall(&scratch, d.message, static_cast<SQLCHAR*>(value), bufferLength, length);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
        // SQLSTATEs starting "IM" come from ODBC itself; all others come from the ISO standard.
        return copyOutSmall(&scratch, d.sqlstate.rfind("IM", 0) == 0 ? "ODBC 3.0" : "ISO 9075",
            static_cast<SQLCHAR*>(value), bufferLength, length);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
        return copyOutSmall(&scratch, "", static_cast<SQLCHAR*>(value), bufferLength, length);
    case SQL_DIAG_COLUMN_NUMBER:
        if (value)
            *static_cast<SQLINTEGER*>(value) = SQL_NO_COLUMN_NUMBER;
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
        if (value)
            *static_cast<SQLLEN*>(value) = d.row;
        return SQL_SUCCESS;
    default:
        return SQL_SUCCESS;
    }
}

} // extern "C"

namespace {

// A result the driver made itself (the catalogue functions), read as a batch of one result set.
class RowsBatch final : public tsqlite::Batch {
public:
    // Serves a result built in memory through the same Batch interface that advance, SQLFetch and
    // SQLGetData use for SQL results.
    explicit RowsBatch(tsqlite::ResultSet rows)
        : rows_(std::move(rows))
    {
    }
    // Reports one result the first time it is called and none after, so the batch holds exactly
    // one result set.
    bool nextResult() override { return !std::exchange(done_, true); }
    Kind kind() const override { return Kind::Rows; }
    const std::vector<tsqlite::Column>& columns() const override { return rows_.columns; }
    bool fetch(std::vector<tsqlite::Cell>& row) override
    {
        if (next_ >= rows_.rows.size())
            return false;
        // Each row is copied out in order; fetching past the last row returns false.
        row = rows_.rows[next_++];
        return true;
    }
    // A result set has no row count.
    std::int64_t rowCount() const override { return -1; }
    const std::string& message() const override { return message_; }

private:
    tsqlite::ResultSet rows_;
    std::size_t next_ = 0;
    bool done_ = false;
    std::string message_;
};

template <typename Make> SQLRETURN catalogResult(SQLHSTMT hstmt, Make&& make)
{
    // A catalogue call replaces the statement's current results and any prepared batch, as
    // SQLExecDirect does.
    return onStmt(hstmt, [&](Stmt* st) -> SQLRETURN {
        st->reset();
        st->isPrepared = false;
        st->compiled.reset();
        st->described.reset();
        if (!st->dbc->session)
            return st->error("08003", "Connection does not exist");
        try {
            st->batch = std::make_unique<RowsBatch>(make(*st->dbc->session));
        } catch (const tsqlite::SqlError& e) {
            if (e.connectionBroken())
                st->dbc->session.reset();
            return st->fromSql(e);
        }
        // advance positions the statement on the single result set, so SQLFetch can read its rows
        // straight away.
        return advance(st);
    });
}

tsqlite::CatalogRequest request(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
    SQLCHAR* table, SQLSMALLINT tableLength)
{
    // A null argument becomes an empty string.
    tsqlite::CatalogRequest r;
    r.catalog = text(catalog, catalogLength);
    r.schema = text(schema, schemaLength);
    r.table = text(table, tableLength);
    return r;
}

} // namespace

extern "C" {

SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
    SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* types, SQLSMALLINT typesLength)
{
    auto r = request(catalog, catalogLength, schema, schemaLength, table, tableLength);
    // The types filter is passed on as the application wrote it.
    r.types = text(types, typesLength);
    return catalogResult(hstmt, [&](tsqlite::Session& s) { return s.tables(r); });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
    SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* column, SQLSMALLINT columnLength)
{
    auto r = request(catalog, catalogLength, schema, schemaLength, table, tableLength);
    r.column = text(column, columnLength);
    return catalogResult(hstmt, [&](tsqlite::Session& s) { return s.columns(r); });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
    SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength)
{
    const auto r = request(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return catalogResult(hstmt, [&](tsqlite::Session& s) { return s.primaryKeys(r); });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
    SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT)
{
    auto r = request(catalog, catalogLength, schema, schemaLength, table, tableLength);
    // Only SQL_INDEX_UNIQUE restricts the indexes listed to unique ones.
    r.unique = unique == SQL_INDEX_UNIQUE;
    return catalogResult(hstmt, [&](tsqlite::Session& s) { return s.statistics(r); });
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT identifier, SQLCHAR* catalog,
    SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
    SQLUSMALLINT, SQLUSMALLINT)
{
    const auto r = request(catalog, catalogLength, schema, schemaLength, table, tableLength);
    return catalogResult(hstmt, [&](tsqlite::Session& s) {
        tsqlite::ResultSet rs = s.specialColumns(r);
        if (identifier != SQL_BEST_ROWID)
            rs.rows.clear(); // no column changes with every update (SQL_ROWVER)
        return rs;
    });
}

// The setup routine SQLConfigDataSource calls: writes or removes a DSN.
BOOL INSTAPI ConfigDSN(HWND, WORD request, LPCSTR driver, LPCSTR attributes)
{
    std::map<std::string, std::string> attrs;
    std::vector<std::pair<std::string, std::string>> ordered;
    // The attributes are a list of "KEY=value" strings, each ending in a NUL, with an empty string
    // at the end. Items without '=' are skipped.
    for (const char* p = attributes; p && *p; p += std::strlen(p) + 1) {
        const std::string item = p;
        const auto eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        // The map, keyed in lower case, is used to find the DSN. The ordered list keeps each key
        // as written, and in its original order, for writing.
        attrs[lowerCase(item.substr(0, eq))] = item.substr(eq + 1);
        ordered.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    const std::string dsn = attrs["dsn"];
    if (dsn.empty())
        return 0;
    // A removal needs only the DSN name.
    if (request == ODBC_REMOVE_DSN || request == ODBC_REMOVE_SYS_DSN)
        return SQLRemoveDSNFromIni(dsn.c_str());
    // The DSN is registered with the driver name given, or with kDriverName when none is given.
    // The other keys are written only if this registration succeeds.
    if (!SQLWriteDSNToIni(dsn.c_str(), driver && *driver ? driver : kDriverName))
        return 0;
    // Every other attribute is written to odbc.ini under the DSN's section, keeping the case the
    // caller used.
    for (const auto& [key, value] : ordered)
        if (lowerCase(key) != "dsn")
            SQLWritePrivateProfileString(dsn.c_str(), key.c_str(), value.c_str(), "odbc.ini");
    return 1;
}

} // extern "C"
