#include "Functions.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace tsqlite {

namespace {

std::string text(sqlite3_value* v)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, std::size_t(sqlite3_value_bytes(v))) : std::string();
}

void result(sqlite3_context* ctx, const std::string& s)
{
    sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
}

bool anyNull(int argc, sqlite3_value** argv)
{
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return true;
    return false;
}

// Characters, not bytes: T-SQL counts characters.
std::size_t utf8Length(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Byte offset of character `chars` (clamped to the end).
std::size_t utf8Offset(const std::string& s, std::size_t chars)
{
    std::size_t i = 0;
    while (i < s.size() && chars > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        --chars;
    }
    return i;
}

int collate(void*, int n1, const void* p1, int n2, const void* p2)
{
    const auto* a = static_cast<const unsigned char*>(p1);
    const auto* b = static_cast<const unsigned char*>(p2);
    while (n1 > 0 && a[n1 - 1] == ' ')
        --n1;
    while (n2 > 0 && b[n2 - 1] == ' ')
        --n2;
    const int n = std::min(n1, n2);
    for (int i = 0; i < n; ++i) {
        const int ca = std::tolower(a[i]), cb = std::tolower(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return n1 == n2 ? 0 : (n1 < n2 ? -1 : 1);
}

void fnLen(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    std::string s = text(argv[0]);
    while (!s.empty() && s.back() == ' ')
        s.pop_back(); // LEN ignores trailing blanks
    sqlite3_result_int64(ctx, std::int64_t(utf8Length(s)));
}

void fnLeft(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::string s = text(argv[0]);
    const auto n = sqlite3_value_int64(argv[1]);
    if (n < 0)
        return sqlite3_result_error(ctx, "Invalid length parameter passed to the left function.", -1);
    result(ctx, s.substr(0, utf8Offset(s, std::size_t(n))));
}

void fnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::string s = text(argv[0]);
    const auto n = sqlite3_value_int64(argv[1]);
    if (n < 0)
        return sqlite3_result_error(ctx, "Invalid length parameter passed to the right function.", -1);
    const std::size_t len = utf8Length(s);
    result(ctx, s.substr(utf8Offset(s, len > std::size_t(n) ? len - std::size_t(n) : 0)));
}

// CHARINDEX(find, in[, start]): 1-based, case-insensitive as the collation.
void fnCharIndex(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    std::string find = text(argv[0]), in = text(argv[1]);
    for (char& c : find)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : in)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::int64_t start = argc > 2 ? sqlite3_value_int64(argv[2]) : 1;
    if (start < 1)
        start = 1;
    if (find.empty())
        return sqlite3_result_int64(ctx, 0);
    const std::size_t from = utf8Offset(in, std::size_t(start - 1));
    const std::size_t at = in.find(find, from);
    sqlite3_result_int64(ctx, at == std::string::npos ? 0 : std::int64_t(utf8Length(in.substr(0, at)) + 1));
}

void fnNewId(sqlite3_context* ctx, int, sqlite3_value**)
{
    static thread_local std::mt19937_64 rng(
        std::random_device{}() ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::uint64_t a = rng(), b = rng();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xffff),
        unsigned(a & 0xfff), unsigned(0x8000 | ((b >> 48) & 0x3fff)), (unsigned long long)(b & 0xffffffffffffULL));
    result(ctx, buf);
}

bool parseDate(const std::string& s, int& y, int& m, int& d, int& hh, int& mi, int& ss, int& ms)
{
    y = m = d = hh = mi = ss = ms = 0;
    if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &m, &d, &hh, &mi, &ss, &ms) >= 3 && y > 31)
        return true;
    // 05-Dec-2026 [HH:mm:ss]
    char mon[4] = {};
    if (std::sscanf(s.c_str(), "%d-%3[A-Za-z]-%d %d:%d:%d", &d, mon, &y, &hh, &mi, &ss) >= 3) {
        static const char* months = "janfebmaraprmayjunjulaugsepoctnovdec";
        for (char& c : mon)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const char* at = std::strstr(months, mon);
        if (!at)
            return false;
        m = int(at - months) / 3 + 1;
        return true;
    }
    // mm/dd/yyyy, the server's default language (us_english)
    if (std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d", &m, &d, &y, &hh, &mi, &ss) >= 3)
        return true;
    if (s.size() == 8 && std::sscanf(s.c_str(), "%4d%2d%2d", &y, &m, &d) == 3)
        return true;
    return false;
}

void datePart(sqlite3_context* ctx, sqlite3_value* v, int which)
{
    int y, m, d, hh, mi, ss, ms;
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (!parseDate(text(v), y, m, d, hh, mi, ss, ms))
        return sqlite3_result_error(
            ctx, "Conversion failed when converting date and/or time from character string.", -1);
    sqlite3_result_int(ctx, which == 0 ? y : which == 1 ? m : d);
}

// CONVERT(type, value[, style]) for the conversions scripts use.
void fnConvert(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string type = text(argv[0]);
    for (char& c : type)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const int style = argc > 2 ? sqlite3_value_int(argv[2]) : 0;
    const std::string value = text(argv[1]);
    if (type.find("int") != std::string::npos || type == "bit") {
        char* endp = nullptr;
        const double v = std::strtod(value.c_str(), &endp);
        if (endp == value.c_str())
            return sqlite3_result_error(ctx,
                ("Conversion failed when converting the varchar value '" + value + "' to data type int.").c_str(), -1);
        return sqlite3_result_int64(ctx, std::int64_t(v));
    }
    if (type == "float" || type == "real" || type == "numeric" || type == "decimal" || type == "money") {
        return sqlite3_result_double(ctx, std::strtod(value.c_str(), nullptr));
    }
    if (type.find("date") != std::string::npos) {
        int y, m, d, hh, mi, ss, ms;
        if (!parseDate(value, y, m, d, hh, mi, ss, ms))
            return sqlite3_result_error(
                ctx, "Conversion failed when converting date and/or time from character string.", -1);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, hh, mi, ss, ms);
        return result(ctx, buf);
    }
    // To text: dates in the given style.
    int y, m, d, hh, mi, ss, ms;
    if (style != 0 && parseDate(value, y, m, d, hh, mi, ss, ms)) {
        static const char* names[]
            = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char buf[64];
        switch (style) {
        case 101:
            std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, d, y);
            break;
        case 103:
            std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
            break;
        case 105:
            std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d, m, y);
            break;
        case 106:
            std::snprintf(buf, sizeof buf, "%02d %s %04d", d, names[(m + 11) % 12], y);
            break;
        case 108:
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mi, ss);
            break;
        case 112:
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
            break;
        case 120:
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mi, ss);
            break;
        default:
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, hh, mi, ss, ms);
            break;
        }
        return result(ctx, buf);
    }
    if (sqlite3_value_type(argv[1]) == SQLITE_FLOAT) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(argv[1]));
        return result(ctx, buf);
    }
    result(ctx, value);
}

void fnSpace(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const auto n = sqlite3_value_int64(argv[0]);
    if (n < 0 || n > 8000)
        return sqlite3_result_null(ctx);
    result(ctx, std::string(std::size_t(n), ' '));
}

void fnReplicate(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::string s = text(argv[0]);
    const auto n = sqlite3_value_int64(argv[1]);
    if (n < 0)
        return sqlite3_result_null(ctx);
    if (s.size() * std::size_t(n) > 100'000'000)
        return sqlite3_result_error_toobig(ctx);
    std::string out;
    for (std::int64_t i = 0; i < n; ++i)
        out += s;
    result(ctx, out);
}

void fnRand(sqlite3_context* ctx, int, sqlite3_value**)
{
    static thread_local std::mt19937_64 rng(std::random_device{}());
    sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0, 1)(rng));
}

void fnIsNumeric(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
        return sqlite3_result_int(ctx, 1);
    const std::string s = text(argv[0]);
    char* endp = nullptr;
    std::strtod(s.c_str(), &endp);
    sqlite3_result_int(ctx, type != SQLITE_NULL && !s.empty() && endp && *endp == '\0');
}

void fnDataType(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::string t = text(argv[0]);
    const auto paren = t.find('(');
    if (paren != std::string::npos)
        t = t.substr(0, paren);
    for (char& c : t)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (t == "integer")
        t = "int";
    result(ctx, t);
}

} // namespace

std::string canonicalDateTime(const std::string& value)
{
    int y, m, d, hh, mi, ss, ms;
    if (!parseDate(value, y, m, d, hh, mi, ss, ms))
        return value;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, hh, mi, ss, ms);
    return buf;
}

void registerTsqlFunctions(sqlite3* db)
{
    sqlite3_create_collation(db, "TSQL", SQLITE_UTF8, nullptr, collate);
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    struct Fn {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
        bool deterministic;
    };
    const Fn fns[] = {
        {"tsql_len", 1, fnLen, true},
        {"tsql_left", 2, fnLeft, true},
        {"tsql_right", 2, fnRight, true},
        {"tsql_charindex", 2, fnCharIndex, true},
        {"tsql_charindex", 3, fnCharIndex, true},
        {"tsql_newid", 0, fnNewId, false},
        {"tsql_convert", 2, fnConvert, true},
        {"tsql_convert", 3, fnConvert, true},
        {"tsql_year", 1, [](sqlite3_context* c, int, sqlite3_value** v) { datePart(c, v[0], 0); }, true},
        {"tsql_month", 1, [](sqlite3_context* c, int, sqlite3_value** v) { datePart(c, v[0], 1); }, true},
        {"tsql_day", 1, [](sqlite3_context* c, int, sqlite3_value** v) { datePart(c, v[0], 2); }, true},
        {"tsql_space", 1, fnSpace, true},
        {"tsql_replicate", 2, fnReplicate, true},
        {"tsql_rand", 0, fnRand, false},
        {"tsql_rand", 1, fnRand, false},
        {"tsql_isnumeric", 1, fnIsNumeric, true},
        {"tsql_datatype", 1, fnDataType, true},
    };
    for (const Fn& f : fns)
        sqlite3_create_function_v2(
            db, f.name, f.args, f.deterministic ? det : SQLITE_UTF8, nullptr, f.fn, nullptr, nullptr, nullptr);
}

} // namespace tsqlite
