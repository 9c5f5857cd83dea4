/*
 * Registers T-SQL functions and a collation on a SQLite connection, and implements them so that
 * their results and errors follow SQL Server. Values arrive as sqlite3_value, are read through
 * small text and UTF-8 helpers, and leave through sqlite3_result_*. An error leaves as
 * 'tsql:number:sqlstate:message' text built by resultError, which decodeFunctionError splits back
 * into its parts. Dates are whole milliseconds since 1970 (Moment): DateReader builds them from
 * pieces of text, and they are printed in one canonical 'YYYY-MM-DD HH:MM:SS.mmm' form that the
 * date functions also read back. The FunctionSettings pointer given at registration is each
 * function's user data, and settingsOf reads the session's date order from it on every call.
 */
#include "Functions.h"

#include "Error.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tsqlite {

namespace {

// The value's text with its byte length, so an embedded NUL does not cut it short; a NULL value
// gives the empty string.
std::string text(sqlite3_value* v)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, std::size_t(sqlite3_value_bytes(v))) : std::string();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so s may be destroyed as soon as this returns.
void result(sqlite3_context* ctx, const std::string& s)
{
    sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
}

// True when any of the first argc arguments is NULL; most functions here return NULL then, before
// reading anything else.
bool anyNull(int argc, sqlite3_value** argv)
{
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return true;
    return false;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Characters (code points), not bytes.
std::size_t utf8Length(const std::string& s)
{
    // Counts each byte that is not a continuation byte (10xxxxxx): 'héllo' is 6 bytes and 5
    // characters.
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Byte offset of character `chars` (clamped to the end).
std::size_t utf8Offset(const std::string& s, std::size_t chars)
{
    // Steps over one lead byte and its continuation bytes per character, so 'héllo' with chars 2
    // gives byte 3; a count past the end stops at s.size().
    std::size_t i = 0;
    while (i < s.size() && chars > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        --chars;
    }
    return i;
}

// The TSQL collation drops trailing blanks from both sides and compares bytes case-insensitively,
// so 'abc  ' equals 'ABC'; when one text is a prefix of the other, the shorter sorts first.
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

// ---- calendar arithmetic -------------------------------------------------------

bool leapYear(std::int64_t y)
{
    // Gregorian rule: 2000 is a leap year and 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(std::int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12 because it indexes the table directly; February gets 29 in leap years.
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d)
{
    // Counts January and February as the last months of the previous year, so a leap day falls at
    // the end of the counted year and never shifts the months after it.
    y -= m <= 2;
    // Splits the years into 400-year cycles; the subtraction makes the division round down for
    // negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil: day 0 is 1970-01-01 and day -1 is 1969-12-31.
void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // Undoes the March-based year, since January and February belong to the next calendar year.
    y += m <= 2;
}

// A point in time as whole milliseconds since 1970-01-01 00:00:00.
struct Moment {
    // Negative for moments before 1970, so every day computation on it here uses floor division
    // rather than truncation.
    std::int64_t ms = 0;
};

constexpr std::int64_t kMsPerDay = 86400000;
// Bounds of datetime as day numbers, computed once at static initialisation; kDay1900 is day zero
// for numbers converted to datetime.
const std::int64_t kFirstDay = daysFromCivil(1753, 1, 1); // datetime's range
const std::int64_t kLastDay = daysFromCivil(9999, 12, 31);
const std::int64_t kDay1900 = daysFromCivil(1900, 1, 1);

bool inRange(const Moment& t)
{
    // Floor division: ms -1 gives day -1, not 0, so times just before 1970 land on the right date.
    const std::int64_t day = t.ms >= 0 ? t.ms / kMsPerDay : (t.ms - kMsPerDay + 1) / kMsPerDay;
    return day >= kFirstDay && day <= kLastDay;
}

std::string formatMoment(const Moment& t)
{
    std::int64_t day = t.ms >= 0 ? t.ms / kMsPerDay : (t.ms - kMsPerDay + 1) / kMsPerDay;
    // rest is the time of day, always within 0..86399999 because day was floored.
    std::int64_t rest = t.ms - day * kMsPerDay;
    std::int64_t y;
    int m, d;
    civilFromDays(day, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d.%03d", static_cast<long long>(y), m, d,
        int(rest / 3600000), int(rest / 60000 % 60), int(rest / 1000 % 60), int(rest % 1000));
    return buf;
}

// Whole milliseconds rounded to datetime's steps of 1/300 s (.000, .003, .007).
std::int64_t roundToDatetimeStep(std::int64_t ms)
{
    // Scales to 1/300 s ticks with rounding, then back to milliseconds: 2 ms gives tick 1 and 3
    // ms, 5 ms gives tick 2 and 7 ms, and 999 ms gives tick 300 and 1000 ms, which carries into
    // the next second when added.
    const std::int64_t ticks = (ms * 3 + 5) / 10;
    return (ticks * 10 + 1) / 3;
}

// A canonical stored datetime ("YYYY-MM-DD HH:MM:SS.mmm") back to a moment.
bool momentOf(const std::string& s, Moment& out)
{
    // Only the exact 23-character canonical form is accepted; any other text returns false and
    // leaves out unchanged.
    int y, mo, d, h, mi, sec, ms;
    if (s.size() != 23 || std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &y, &mo, &d, &h, &mi, &sec, &ms) != 7)
        return false;
    out.ms = (daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec) * 1000 + ms;
    return true;
}

// Month number 1..12 for a full English name, its first three letters or 'sept', in any case; 0
// for anything else.
int monthNamed(std::string_view word)
{
    static const char* const names[] = {"january", "february", "march", "april", "may", "june", "july", "august",
        "september", "october", "november", "december"};
    const std::string w = lower(std::string(word));
    // Words under three letters are never months, so 'ma' gives 0.
    if (w.size() < 3)
        return 0;
    for (int i = 0; i < 12; ++i) {
        const std::string full = names[i];
        if (w == full || w == full.substr(0, 3) || (w == "sept" && i == 8))
            return i + 1;
    }
    return 0;
}

// Pieces of a date text: runs of digits, runs of letters, single punctuation, blanks.
struct Piece {
    // Kind decides how DateReader matches a piece; a Symbol piece always holds exactly one
    // character.
    enum class Kind { Number, Word, Symbol, Blank } kind;
    std::string text;
};

// Splits '10:30 PM' into Number '10', Symbol ':', Number '30', Blank ' ' and Word 'PM'; digits and
// letters never share a piece, so '31T10' becomes '31', 'T' and '10'.
std::vector<Piece> piecesOf(std::string_view s)
{
    std::vector<Piece> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t j = i + 1;
        Piece::Kind kind;
        if (std::isdigit(c)) {
            kind = Piece::Kind::Number;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                ++j;
        } else if (std::isalpha(c)) {
            kind = Piece::Kind::Word;
            while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j])))
                ++j;
        } else if (std::isspace(c)) {
            kind = Piece::Kind::Blank;
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j])))
                ++j;
        } else {
            kind = Piece::Kind::Symbol;
        }
        out.push_back({kind, std::string(s.substr(i, j - i))});
        i = j;
    }
    return out;
}

// Reads one date-time from its pieces in a single pass: readDate and readTime move the cursor i_
// and fill the y_..ms_ fields, and read checks their ranges and builds the canonical text.
// parseDateTime makes a fresh reader for each text.
class DateReader {
public:
    DateReader(std::vector<Piece> pieces, DateOrder order)
        : p_(std::move(pieces))
        , order_(order)
    {
    }

    // NotADate when the pieces fit no accepted layout; OutOfRange when they fit but the date is
    // impossible or outside 1753..9999.
    DateTimeValue read()
    {
        using S = DateTimeValue::Status;
        bool iso = false;
        if (!readDate(iso)) {
            // A time alone is a time on 1900-01-01.
            if (!isNumber(i_) || !(isSymbol(i_ + 1, ":") || isWord(i_ + 1) || (isBlank(i_ + 1) && isWord(i_ + 2))))
                return {S::NotADate, {}};
            // Reached only when the text starts with a number followed by ':' or by an AM/PM word
            // (possibly after a blank), so '2025' alone is NotADate rather than a time.
            y_ = 1900, m_ = 1, d_ = 1;
        } else if (iso && isWord(i_) && lower(p_[i_].text) == "t") {
            // After an ISO date, a 'T' joins the time directly, as in '2025-03-31T10:00:00', and a
            // number must follow it.
            ++i_;
            if (!isNumber(i_))
                return {S::NotADate, {}};
        } else {
            skipBlank();
        }
        // The time is optional, so a date alone keeps 00:00:00.000.
        if (i_ < p_.size() && !readTime())
            return {S::NotADate, {}};
        skipBlank();
        // Any piece left over, such as a second time, means the text is no date.
        if (i_ != p_.size())
            return {S::NotADate, {}};
        // The order of the tests matters: daysInMonth is reached only once m_ is known to be
        // 1..12. '2025-02-29' fails here as OutOfRange.
        if (y_ < 1753 || y_ > 9999 || m_ < 1 || m_ > 12 || d_ < 1 || d_ > daysInMonth(y_, int(m_)))
            return {S::OutOfRange, {}};
        Moment t;
        t.ms = (daysFromCivil(y_, int(m_), int(d_)) * 86400 + hh_ * 3600 + mi_ * 60 + ss_) * 1000
            + roundToDatetimeStep(ms_);
        // Rounding the milliseconds can still carry past the last day: '9999-12-31 23:59:59.999'
        // rounds to 1000 ms and lands in year 10000, which inRange rejects.
        if (!inRange(t))
            return {S::OutOfRange, {}};
        return {S::Ok, formatMoment(t)};
    }

private:
    // Bounds-checked tests of the piece at k, so the layout checks may look past the end without
    // guarding.
    bool isNumber(std::size_t k) const { return k < p_.size() && p_[k].kind == Piece::Kind::Number; }
    bool isWord(std::size_t k) const { return k < p_.size() && p_[k].kind == Piece::Kind::Word; }
    bool isBlank(std::size_t k) const { return k < p_.size() && p_[k].kind == Piece::Kind::Blank; }
    bool isSymbol(std::size_t k, const char* s) const
    {
        return k < p_.size() && p_[k].kind == Piece::Kind::Symbol && p_[k].text == s;
    }
    // Date parts may be split by '-', '/' or '.'; readDate requires both separators of one date to
    // be the same.
    bool isDateSeparator(std::size_t k) const { return isSymbol(k, "-") || isSymbol(k, "/") || isSymbol(k, "."); }
    void skipBlank()
    {
        while (isBlank(i_))
            ++i_;
    }
    // More than nine digits become 1000000000 instead of going to stoll, which keeps stoll within
    // range; that value fails every range check it reaches.
    static std::int64_t number(const Piece& p) { return p.text.size() > 9 ? 1000000000 : std::stoll(p.text); }
    // Two-digit years: 00-49 are 20xx, 50-99 are 19xx (the server's default cutoff, 2049).
    static std::int64_t fullYear(const Piece& p)
    {
        const std::int64_t v = number(p);
        // Only one- or two-digit text is widened, so '0049' stays year 49 and then fails the 1753
        // bound.
        if (p.text.size() <= 2)
            return v < 50 ? 2000 + v : 1900 + v;
        return v;
    }

    // Tries each accepted date layout at the cursor in turn; a match sets y_, m_ and d_, moves i_
    // past the date and returns true, and iso is set for the forms that may be followed by 'T'.
    bool readDate(bool& iso)
    {
        const std::size_t s = i_;
        // yyyymmdd or yymmdd.
        if (isNumber(s) && (p_[s].text.size() == 8 || p_[s].text.size() == 6) && !isSymbol(s + 1, ":")
            && !isDateSeparator(s + 1)) {
            // '20250331' reads as 2025-03-31 and counts as ISO, and '250331' reads as the same
            // date through fullYear; a following ':' or date separator sends the digits to another
            // layout.
            const std::string& t = p_[s].text;
            const bool longYear = t.size() == 8;
            Piece year{Piece::Kind::Number, t.substr(0, longYear ? 4 : 2)};
            y_ = fullYear(year);
            m_ = std::stoll(t.substr(longYear ? 4 : 2, 2));
            d_ = std::stoll(t.substr(longYear ? 6 : 4, 2));
            i_ = s + 1;
            iso = longYear;
            return true;
        }
        // a-b-c with one separator kind.
        if (isNumber(s) && isDateSeparator(s + 1) && (isNumber(s + 2) || isWord(s + 2)) && s + 3 < p_.size()
            && p_[s + 3].kind == Piece::Kind::Symbol && p_[s + 3].text == p_[s + 1].text && isNumber(s + 4)) {
            // '31-Mar-2025', '2025-03-31' and '03/31/2025' all come here; the third part must be
            // digits.
            const Piece &a = p_[s], &c = p_[s + 4];
            // An unknown month word, as in '31-Foo-2025', ends the attempt without trying the
            // other layouts.
            if (isWord(s + 2)) { // dd-mon-yyyy
                m_ = monthNamed(p_[s + 2].text);
                if (!m_)
                    return false;
                d_ = number(a);
                y_ = fullYear(c);
            } else {
                const Piece& b = p_[s + 2];
                if (a.text.size() == 4) {
                    // A four-digit year first reads year, month, day, unless the date order puts the day
                    // before the month (ISO 8601 with its "T" always reads year, month, day).
                    iso = p_[s + 1].text == "-";
                    y_ = number(a);
                    // Under DMY or YDM, '2025-31-03' reads as 31 March 2025; under the other
                    // orders it reads as month 31 and fails the range check in read.
                    const bool dayFirst = !isoFollows(s + 5) && (order_ == DateOrder::DMY || order_ == DateOrder::YDM);
                    m_ = number(dayFirst ? c : b);
                    d_ = number(dayFirst ? b : c);
                    if (b.text.size() > 2 || c.text.size() > 2)
                        return false;
                } else {
                    const Piece* parts[3] = {&a, &b, &c};
                    static const char* const orders[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
                    // The session order tells which of the three parts is the year, month and day;
                    // orders lists them in the DateOrder sequence that dateOrderNamed also builds.
                    // Under DMY, '31/03/2025' gives day 31, month 3 and year 2025.
                    const char* o = orders[int(order_)];
                    for (int k = 0; k < 3; ++k) {
                        if (o[k] == 'y') {
                            // A year part may have up to four digits and a month or day up to two;
                            // a two-digit year widens through fullYear.
                            if (parts[k]->text.size() > 4)
                                return false;
                            y_ = fullYear(*parts[k]);
                        } else {
                            if (parts[k]->text.size() > 2)
                                return false;
                            (o[k] == 'm' ? m_ : d_) = number(*parts[k]);
                        }
                    }
                }
            }
            // Five pieces are consumed: first part, separator, second part, separator, third part.
            i_ = s + 5;
            return true;
        }
        // dd mon yyyy
        if (isNumber(s) && p_[s].text.size() <= 2 && isBlank(s + 1) && isWord(s + 2) && monthNamed(p_[s + 2].text)
            && isBlank(s + 3) && isNumber(s + 4)) {
            d_ = number(p_[s]);
            m_ = monthNamed(p_[s + 2].text);
            y_ = fullYear(p_[s + 4]);
            i_ = s + 5;
            return true;
        }
        // yyyy mon dd
        if (isNumber(s) && p_[s].text.size() == 4 && isBlank(s + 1) && isWord(s + 2) && monthNamed(p_[s + 2].text)
            && isBlank(s + 3) && isNumber(s + 4)) {
            y_ = number(p_[s]);
            m_ = monthNamed(p_[s + 2].text);
            d_ = number(p_[s + 4]);
            i_ = s + 5;
            return true;
        }
        // mon dd[,] yyyy  /  mon yyyy
        if (isWord(s) && monthNamed(p_[s].text)) {
            // 'March 31, 2025' and 'Mar 31 2025' read the day and then the year; a four-digit
            // number straight after the month, as in 'Mar 2025', is the year, and the day becomes
            // 1.
            m_ = monthNamed(p_[s].text);
            std::size_t k = s + 1;
            while (isBlank(k))
                ++k;
            if (!isNumber(k))
                return false;
            if (p_[k].text.size() == 4) {
                y_ = number(p_[k]);
                d_ = 1;
                i_ = k + 1;
                return true;
            }
            d_ = number(p_[k]);
            ++k;
            // The comma after the day is optional.
            if (isSymbol(k, ","))
                ++k;
            while (isBlank(k))
                ++k;
            if (!isNumber(k))
                return false;
            y_ = fullYear(p_[k]);
            i_ = k + 1;
            return true;
        }
        // No layout matched; read may still take the text as a time alone.
        return false;
    }

    // "2025-03-31T..." reads year, month, day whatever the date order.
    bool isoFollows(std::size_t k) const { return isWord(k) && lower(p_[k].text) == "t"; }

    // Reads hh[:mi[:ss[.fff|:fff]]] and an optional AM/PM word from the cursor, leaving unread
    // fields at zero, then checks every field's range.
    bool readTime()
    {
        if (!isNumber(i_))
            return false;
        hh_ = number(p_[i_++]);
        if (isSymbol(i_, ":")) {
            ++i_;
            if (!isNumber(i_))
                return false;
            mi_ = number(p_[i_++]);
            if (isSymbol(i_, ":") && isNumber(i_ + 1)) {
                i_ += 1;
                ss_ = number(p_[i_++]);
                if ((isSymbol(i_, ".") || isSymbol(i_, ":")) && isNumber(i_ + 1)) {
                    const bool decimal = p_[i_].text == ".";
                    const std::string& f = p_[i_ + 1].text;
                    if (f.size() > (decimal ? 3u : 3u))
                        return false;
                    // After '.' the digits are a fraction ('.5' is 500 ms, '.05' is 50 ms); after
                    // ':' they are a plain count ('10:30:15:5' is 5 ms). More than three digits
                    // reject the time.
                    if (decimal) {
                        std::string digits = f;
                        digits.resize(3, '0');
                        ms_ = std::stoll(digits);
                    } else {
                        ms_ = std::stoll(f);
                    }
                    i_ += 2;
                } else if (isSymbol(i_, ".") && !isNumber(i_ + 1)) {
                    // A '.' with no digits after the seconds is skipped, so '10:30:15.' reads as
                    // 10:30:15.
                    ++i_;
                }
            }
        } else if (!(isWord(i_) || (isBlank(i_) && isWord(i_ + 1)))) {
            return false; // a bare number is no time
        }
        skipBlank();
        if (isWord(i_)) {
            const std::string w = lower(p_[i_].text);
            // AM and PM accept only hours 0..12: '12 AM' is 0, '1 PM' is 13, '12 PM' stays 12 and
            // '13 PM' is rejected; any other word after the time rejects it too.
            if ((w != "am" && w != "pm") || hh_ > 12)
                return false;
            if (w == "pm" && hh_ < 12)
                hh_ += 12;
            if (w == "am" && hh_ == 12)
                hh_ = 0;
            ++i_;
        }
        // A false result here makes read report NotADate rather than OutOfRange, for example for
        // '25:00'.
        return hh_ >= 0 && hh_ <= 23 && mi_ >= 0 && mi_ <= 59 && ss_ >= 0 && ss_ <= 59 && ms_ >= 0 && ms_ <= 999;
    }

    std::vector<Piece> p_;
    DateOrder order_;
    std::size_t i_ = 0;
    // Every field starts at zero, which is what a date without a time or a time without seconds
    // needs.
    std::int64_t y_ = 0, m_ = 0, d_ = 0, hh_ = 0, mi_ = 0, ss_ = 0, ms_ = 0;
};

// A number as datetime: days (and fractions of a day) since 1900-01-01.
DateTimeValue dateTimeOfDays(double days)
{
    // Checked before multiplying, so days * kMsPerDay stays far from int64's limits and NaN and
    // infinities are rejected; the upper bound lets fractions of the last day through for inRange
    // to judge.
    if (!std::isfinite(days) || days < double(kFirstDay - kDay1900) || days > double(kLastDay - kDay1900 + 1))
        return {DateTimeValue::Status::OutOfRange, {}};
    Moment t;
    // 0 is 1900-01-01 00:00:00.000, 1.5 is 1900-01-02 12:00:00.000 and -1 is 1899-12-31; the
    // product is rounded to the nearest millisecond.
    t.ms = kDay1900 * kMsPerDay + std::llround(days * double(kMsPerDay));
    if (!inRange(t))
        return {DateTimeValue::Status::OutOfRange, {}};
    return {DateTimeValue::Status::Ok, formatMoment(t)};
}

const FunctionSettings* settingsOf(sqlite3_context* ctx)
{
    static const FunctionSettings defaults;
    // The user data is the FunctionSettings pointer passed to registerTsqlFunctions; a null
    // pointer falls back to default-constructed settings.
    const auto* s = static_cast<const FunctionSettings*>(sqlite3_user_data(ctx));
    return s ? s : &defaults;
}

// A value as datetime text, or the error SQL Server raises for it.
bool toDateTime(sqlite3_context* ctx, sqlite3_value* v, DateOrder order, std::string& out)
{
    DateTimeValue d;
    // Numbers are day counts from 1900, text is parsed in the given date order, and any other
    // type, such as a blob, is error 529; every caller returns NULL for a NULL value before
    // getting here.
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        d = dateTimeOfDays(sqlite3_value_double(v));
        break;
    case SQLITE_TEXT:
        d = parseDateTime(text(v), order);
        break;
    default:
        resultError(ctx, 529, "22018", "Explicit conversion from data type varbinary to datetime is not allowed.");
        return false;
    }
    // On false the error result is already set, so callers just return.
    if (d.status == DateTimeValue::Status::NotADate) {
        resultError(ctx, 241, "22007", "Conversion failed when converting date and/or time from character string.");
        return false;
    }
    if (d.status == DateTimeValue::Status::OutOfRange) {
        resultError(ctx, 242, "22008",
            "The conversion of a varchar data type to a datetime data type resulted in an out-of-range value.");
        return false;
    }
    out = d.text;
    return true;
}

// A stored datetime argument of a date function (its text is canonical, or any form the server reads).
bool dateArgument(sqlite3_context* ctx, sqlite3_value* v, Moment& t)
{
    std::string s;
    // toDateTime yields canonical text, which momentOf turns back into milliseconds for the date
    // arithmetic.
    if (!toDateTime(ctx, v, settingsOf(ctx)->dateOrder, s))
        return false;
    momentOf(s, t);
    return true;
}

// ---- text functions -------------------------------------------------------------------

void fnLen(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    std::string s = text(argv[0]);
    // 'ab  ' gives 2, and a character beyond the basic plane counts 2 because the result is in
    // UTF-16 units.
    while (!s.empty() && s.back() == ' ')
        s.pop_back(); // LEN ignores trailing blanks
    sqlite3_result_int64(ctx, std::int64_t(utf16Length(s)));
}

// DATALENGTH(x, perUnit) of a text or binary value: perUnit 2 for an nvarchar (two bytes a
// UTF-16 unit), 1 for a varchar (a byte a character); binary values count their bytes.
void fnDataLength(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // The second argument chooses how text is counted; any value other than 2 counts characters.
    const std::int64_t size = sqlite3_value_int64(argv[1]);
    if (sqlite3_value_type(argv[0]) == SQLITE_BLOB)
        return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
    const std::string s = text(argv[0]);
    // 'é' gives 2 as nvarchar and 1 as varchar.
    if (size == 2)
        return sqlite3_result_int64(ctx, std::int64_t(2 * utf16Length(s)));
    std::int64_t chars = 0;
    for (unsigned char c : s)
        chars += (c & 0xC0) != 0x80;
    sqlite3_result_int64(ctx, chars);
}

// a ^ b: the bitwise exclusive or of two integers.
void fnBitXor(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    // Both operands are read as 64-bit integers, so SQLite converts text or real operands first.
    sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]) ^ sqlite3_value_int64(argv[1]));
}

void fnLeft(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::string s = text(argv[0]);
    const auto n = sqlite3_value_int64(argv[1]);
    // A negative count is error 536; a count past the end returns the whole text, because
    // utf8Offset stops at the end.
    if (n < 0)
        return resultError(ctx, 536, "42000", "Invalid length parameter passed to the left function.");
    result(ctx, s.substr(0, utf8Offset(s, std::size_t(n))));
}

void fnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::string s = text(argv[0]);
    const auto n = sqlite3_value_int64(argv[1]);
    if (n < 0)
        return resultError(ctx, 536, "42000", "Invalid length parameter passed to the right function.");
    const std::size_t len = utf8Length(s);
    // Takes the last n characters: 'héllo' with n 2 starts at character 3 and gives 'lo', and an n
    // at or above the length gives the whole text.
    result(ctx, s.substr(utf8Offset(s, len > std::size_t(n) ? len - std::size_t(n) : 0)));
}

// SUBSTRING(text, start, length): characters start..start+length-1 counted from 1; a start before
// the first character still counts toward the length, as SQL Server does.
void fnSubstring(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::string s = text(argv[0]);
    const std::int64_t start = sqlite3_value_int64(argv[1]);
    const std::int64_t length = sqlite3_value_int64(argv[2]);
    // Only a negative length is an error; a start of 0 or less is allowed.
    if (length < 0)
        return resultError(ctx, 537, "42000", "Invalid length parameter passed to the LEFT or SUBSTRING function.");
    // The last character taken, computed without overflow.
    const std::int64_t first = std::max<std::int64_t>(start, 1);
    std::int64_t last = 0;
    // start -1 with length 3 gives last 1, so only the first character comes back; a sum that
    // overflows saturates toward the sign of start.
    if (__builtin_add_overflow(start, length - 1, &last))
        last = start > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    if (last < first)
        return result(ctx, std::string());
    const std::size_t chars = utf8Length(s);
    // A start past the last character gives the empty text.
    if (std::uint64_t(first) > chars)
        return result(ctx, std::string());
    const std::size_t from = utf8Offset(s, std::size_t(first - 1));
    // A last position at or beyond the length takes the rest of the text.
    const std::size_t to = std::uint64_t(last) >= chars ? s.size() : utf8Offset(s, std::size_t(last));
    result(ctx, s.substr(from, to - from));
}

// CHARINDEX(find, in[, start]): 1-based, case-insensitive as the collation.
void fnCharIndex(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    // Both texts are folded with lower, so matching ignores ASCII case only.
    std::string find = lower(text(argv[0])), in = lower(text(argv[1]));
    std::int64_t start = argc > 2 ? sqlite3_value_int64(argv[2]) : 1;
    if (start < 1)
        start = 1;
    if (find.empty())
        return sqlite3_result_int64(ctx, 0);
    // A start beyond the text returns 0.
    if (std::uint64_t(start - 1) > in.size())
        return sqlite3_result_int64(ctx, 0);
    const std::size_t from = utf8Offset(in, std::size_t(start - 1));
    const std::size_t at = in.find(find, from);
    // find works on bytes, so the byte offset is turned back into a 1-based character position:
    // 'b' in 'abc' is at byte 1 and gives 2.
    sqlite3_result_int64(ctx, at == std::string::npos ? 0 : std::int64_t(utf8Length(in.substr(0, at)) + 1));
}

void fnNewId(sqlite3_context* ctx, int, sqlite3_value**)
{
    // One generator per thread, seeded once from random_device mixed with the clock, so calls on
    // different threads share no state.
    static thread_local std::mt19937_64 rng(
        std::random_device{}() ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::uint64_t a = rng(), b = rng();
    char buf[40];
    // Lays 128 random bits out as a UUID: the third group always starts with 4 and the fourth with
    // one of 8, 9, A or B, the version-4 markers.
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xffff),
        unsigned(a & 0xfff), unsigned(0x8000 | ((b >> 48) & 0x3fff)), (unsigned long long)(b & 0xffffffffffffULL));
    result(ctx, buf);
}

void fnSpace(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const auto n = sqlite3_value_int64(argv[0]);
    // Counts outside 0..8000 give NULL rather than an error.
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
    // Refuses results longer than about 100,000,000 bytes; dividing instead of multiplying keeps
    // the check itself from overflowing.
    if (n > 0 && s.size() > 100'000'000 / std::size_t(n))
        return sqlite3_result_error_toobig(ctx);
    std::string out;
    for (std::int64_t i = 0; i < n; ++i)
        out += s;
    result(ctx, out);
}

void fnRand(sqlite3_context* ctx, int, sqlite3_value**)
{
    // A generator per thread, seeded once; the values lie in [0, 1).
    static thread_local std::mt19937_64 rng(std::random_device{}());
    sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0, 1)(rng));
}

// ---- numbers ------------------------------------------------------------------------

std::string trimmed(const std::string& s)
{
    // Trims blanks, tabs, CR and LF from both ends; text that is all blanks gives the empty
    // string.
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Text as SQL Server reads it for a number: [sign] digits [. digits] (an exponent only for float).
bool numberText(const std::string& raw, bool allowExponent, bool allowFraction, double& out, bool& integral)
{
    // Accepts ' -12 ', '3.5' and '.5' when fractions are allowed, and '1e5' when exponents are;
    // rejects '', '+', '1e', '12abc' and '1e400', whose value is not finite.
    const std::string s = trimmed(raw);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t digitsAt = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    // any records whether a digit came before or after the point; an exponent needs one first, so
    // 'e5' fails.
    bool any = i > digitsAt;
    integral = true;
    if (i < s.size() && s[i] == '.' && allowFraction) {
        // integral is false as soon as a point or exponent appears, so '5.' is not integral even
        // though its value is whole.
        integral = false;
        ++i;
        const std::size_t f = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
        any = any || i > f;
    }
    if (any && allowExponent && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        const std::size_t e = j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
            ++j;
        if (j == e)
            return false;
        integral = false;
        i = j;
    }
    if (!any || i != s.size())
        return false;
    // The grammar was checked above, so strtod reads the whole trimmed text.
    out = std::strtod(s.c_str(), nullptr);
    return std::isfinite(out);
}

const char* numberTypeName(NumberKind k)
{
    switch (k) {
    case NumberKind::TinyInt:
        return "tinyint";
    case NumberKind::SmallInt:
        return "smallint";
    case NumberKind::Int:
        return "int";
    case NumberKind::BigInt:
        return "bigint";
    case NumberKind::Bit:
        return "bit";
    case NumberKind::Decimal:
        return "numeric";
    case NumberKind::Float:
        return "float";
    }
    return "int";
}

bool integerKind(NumberKind k)
{
    return k == NumberKind::TinyInt || k == NumberKind::SmallInt || k == NumberKind::Int || k == NumberKind::BigInt;
}

bool integerFits(NumberKind k, double v)
{
    switch (k) {
    case NumberKind::TinyInt:
        return v >= 0 && v <= 255;
    case NumberKind::SmallInt:
        return v >= -32768 && v <= 32767;
    case NumberKind::Int:
        return v >= -2147483648.0 && v <= 2147483647.0;
    default:
        // The bigint upper bound is strict because 2^63 is exactly representable as a double,
        // while 9223372036854775807 is not and rounds up to it.
        return v >= -9223372036854775808.0 && v < 9223372036854775808.0;
    }
}

// A value converted to a number of kind `k`, with SQL Server's errors.
void convertNumber(sqlite3_context* ctx, sqlite3_value* v, NumberKind k)
{
    // Integers keep their exact value, floats are truncated toward zero for integer kinds, and
    // text goes through numberText, so CAST('12.7' AS int) fails with 245 while CAST(12.7 AS int)
    // gives 12.
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (k == NumberKind::Bit) {
        if (type == SQLITE_TEXT) {
            // For bit, 'true' and 'false' are accepted in any case and with surrounding blanks.
            const std::string s = lower(trimmed(text(v)));
            if (s == "true")
                return sqlite3_result_int(ctx, 1);
            if (s == "false")
                return sqlite3_result_int(ctx, 0);
        }
    }
    double d = 0;
    bool integral = true;
    if (type == SQLITE_INTEGER) {
        const std::int64_t i = sqlite3_value_int64(v);
        // Any nonzero integer becomes bit 1.
        if (k == NumberKind::Bit)
            return sqlite3_result_int(ctx, i != 0);
        if (integerKind(k) && !integerFits(k, double(i)))
            return resultError(ctx, 8115, "22003",
                std::string("Arithmetic overflow error converting expression to data type ") + numberTypeName(k) + ".");
        // Decimal and float targets receive the integer unchanged.
        return sqlite3_result_int64(ctx, i);
    }
    if (type == SQLITE_FLOAT) {
        d = sqlite3_value_double(v);
    } else {
        const std::string s = text(v);
        // Exponents are read only for float, and fractions only for decimal and float.
        const bool ok = numberText(s, k == NumberKind::Float, !integerKind(k) && k != NumberKind::Bit, d, integral);
        if (!ok) {
            if (integerKind(k) || k == NumberKind::Bit)
                return resultError(ctx, 245, "22018",
                    "Conversion failed when converting the varchar value '" + s.substr(0, 100) + "' to data type "
                        + numberTypeName(k) + ".");
            return resultError(ctx, k == NumberKind::Float ? 8114 : 8114, "22018",
                std::string("Error converting data type varchar to ") + numberTypeName(k) + ".");
        }
        // Text whose value overflows an integer kind is error 248, unlike the 8115 of non-text
        // values: '300' to tinyint gives 248.
        if (integerKind(k) && !integerFits(k, d))
            return resultError(ctx, 248, "22003",
                "The conversion of the varchar value '" + s.substr(0, 100) + "' overflowed an " + numberTypeName(k)
                    + " column. Use a larger integer column.");
    }
    if (k == NumberKind::Bit)
        return sqlite3_result_int(ctx, d != 0);
    if (integerKind(k)) {
        // A float is truncated before its range check, so 255.9 fits tinyint as 255.
        const double t = std::trunc(d);
        if (!integerFits(k, t))
            return resultError(ctx, 8115, "22003",
                std::string("Arithmetic overflow error converting expression to data type ") + numberTypeName(k) + ".");
        return sqlite3_result_int64(ctx, std::int64_t(t));
    }
    // Whole-number text for decimal or float stays an integer while its magnitude is under 9e15,
    // below 2^53, where a double holds every integer exactly: '42' to float gives 42.
    if (integral && type == SQLITE_TEXT && std::fabs(d) < 9e15)
        return sqlite3_result_int64(ctx, std::int64_t(d));
    sqlite3_result_double(ctx, d);
}

// tsql_number(value, 'int'): a value for a numeric column or CAST.
void fnNumber(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const auto k = numberKindOf(text(argv[1]));
    // A type name that numberKindOf does not know converts as float.
    convertNumber(ctx, argv[0], k ? *k : NumberKind::Float);
}

// T-SQL's "+" where the operands' types are only known from their values: two texts are joined,
// anything else is added as numbers (a text that is no number fails as SQL Server fails it).
void fnAdd(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // NULL on either side gives NULL before any type is looked at.
    const int a = sqlite3_value_type(argv[0]), b = sqlite3_value_type(argv[1]);
    if (a == SQLITE_NULL || b == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // '1' + '2' is '12' because both are text; two blobs are joined the same way.
    if (a == SQLITE_TEXT && b == SQLITE_TEXT)
        return result(ctx, text(argv[0]) + text(argv[1]));
    if (a == SQLITE_BLOB && b == SQLITE_BLOB) {
        std::string joined = text(argv[0]) + text(argv[1]);
        return sqlite3_result_blob(ctx, joined.data(), int(joined.size()), SQLITE_TRANSIENT);
    }
    // A number beside a text: the text converts to the number's type.
    const auto operand = [&](sqlite3_value* v, bool otherIsReal, double& d, std::int64_t& i, bool& isInt) {
        // Converts one operand: when the other side is a float, text may carry a fraction or
        // exponent; otherwise it must be an integer.
        const int t = sqlite3_value_type(v);
        if (t == SQLITE_INTEGER) {
            i = sqlite3_value_int64(v);
            isInt = true;
            return true;
        }
        if (t == SQLITE_FLOAT) {
            d = sqlite3_value_double(v);
            isInt = false;
            return true;
        }
        const std::string s = text(v);
        bool integral = true;
        // On failure the error result is set here, and false makes fnAdd return at once.
        if (!numberText(s, otherIsReal, otherIsReal, d, integral)) {
            if (otherIsReal)
                resultError(ctx, 8114, "22018", "Error converting data type varchar to numeric.");
            else
                resultError(ctx, 245, "22018",
                    "Conversion failed when converting the varchar value '" + s.substr(0, 100) + "' to data type int.");
            return false;
        }
        // The 9.2e18 bound keeps the cast to int64 in range; larger whole values stay doubles.
        isInt = integral && std::fabs(d) < 9.2e18;
        i = isInt ? std::int64_t(d) : 0;
        return true;
    };
    double da = 0, db = 0;
    std::int64_t ia = 0, ib = 0;
    bool inta = false, intb = false;
    // 1 + '2' gives 3, 1.5 + '2.5' gives 4.0, 1 + 'x' gives error 245 and 1.5 + 'x' gives error
    // 8114.
    if (!operand(argv[0], b == SQLITE_FLOAT, da, ia, inta) || !operand(argv[1], a == SQLITE_FLOAT, db, ib, intb))
        return;
    if (inta && intb) {
        std::int64_t r;
        // Two integers add exactly, and overflow past bigint is error 8115; any real operand makes
        // the sum a double.
        if (__builtin_add_overflow(ia, ib, &r))
            return resultError(
                ctx, 8115, "22003", "Arithmetic overflow error converting expression to data type bigint.");
        return sqlite3_result_int64(ctx, r);
    }
    sqlite3_result_double(ctx, (inta ? double(ia) : da) + (intb ? double(ib) : db));
}

// tsql_fit(text, n): the text, or error 8152 when it is longer than n UTF-16 units.
void fnFit(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // Only text is measured, and any other value, NULL included, passes through; a negative n
    // counts as 0, so 'abc' with 2 or with -1 fails while '' passes.
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT
        && utf16Length(text(argv[0])) > std::uint64_t(std::max<sqlite3_int64>(sqlite3_value_int64(argv[1]), 0)))
        return resultError(ctx, 8152, "22001", "String or binary data would be truncated.");
    sqlite3_result_value(ctx, argv[0]);
}

// tsql_maxrec(level, limit): a recursive CTE's level, or error 530 past the limit.
void fnMaxRecursion(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const std::int64_t level = sqlite3_value_int64(argv[0]);
    const std::int64_t limit = sqlite3_value_int64(argv[1]);
    // Returning the level lets the call stand in the recursive column itself; the first level
    // above the limit fails the statement with 530.
    if (level > limit)
        return resultError(ctx, 530, "42000",
            "The statement terminated. The maximum recursion " + std::to_string(limit)
                + " has been exhausted before statement completion.");
    sqlite3_result_int64(ctx, level);
}

void fnDateTime(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string out;
    // The session's date order decides how text is read, and the canonical text is returned.
    if (toDateTime(ctx, argv[0], settingsOf(ctx)->dateOrder, out))
        result(ctx, out);
}

// ---- dates -----------------------------------------------------------------------

// The date parts of DATEADD, DATEDIFF and DATEPART.
enum class DatePart { None, Year, Quarter, Month, DayOfYear, Day, Week, Weekday, Hour, Minute, Second, Millisecond };

DatePart partKind(const std::string& part)
{
    // Case-insensitive; 'y' is day of year, 'w' is weekday and 'n' is minute, so 'y' alone never
    // means year.
    const std::string p = lower(part);
    if (p == "year" || p == "yy" || p == "yyyy")
        return DatePart::Year;
    if (p == "quarter" || p == "qq" || p == "q")
        return DatePart::Quarter;
    if (p == "month" || p == "mm" || p == "m")
        return DatePart::Month;
    if (p == "dayofyear" || p == "dy" || p == "y")
        return DatePart::DayOfYear;
    if (p == "day" || p == "dd" || p == "d")
        return DatePart::Day;
    if (p == "week" || p == "wk" || p == "ww")
        return DatePart::Week;
    if (p == "weekday" || p == "dw" || p == "w")
        return DatePart::Weekday;
    if (p == "hour" || p == "hh")
        return DatePart::Hour;
    if (p == "minute" || p == "mi" || p == "n")
        return DatePart::Minute;
    if (p == "second" || p == "ss" || p == "s")
        return DatePart::Second;
    if (p == "millisecond" || p == "ms")
        return DatePart::Millisecond;
    return DatePart::None;
}

void badDatePart(sqlite3_context* ctx, const std::string& fn, const std::string& part)
{
    // fn is the function name placed in the message, as in "'abc' is not a recognized datepart
    // option."
    resultError(ctx, 155, "42000", "'" + part + "' is not a recognized " + fn + " option.");
}

void overflowDateAdd(sqlite3_context* ctx)
{
    resultError(ctx, 517, "22008", "Adding a value to a 'datetime' column caused an overflow.");
}

void fnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const std::string part = text(argv[0]);
    const DatePart kind = partKind(part);
    // An unknown part fails even when the other arguments are NULL.
    if (kind == DatePart::None)
        return badDatePart(ctx, "dateadd", part);
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // The number is an int: a value beyond its range fails as a conversion to int does.
    const double raw = sqlite3_value_double(argv[1]);
    // NaN fails this test too, since every comparison with it is false.
    if (!(raw >= -2147483648.0 && raw <= 2147483647.0))
        return resultError(ctx, 8115, "22003", "Arithmetic overflow error converting expression to data type int.");
    // Fractions are dropped toward zero: 1.9 adds 1 and -1.9 subtracts 1.
    const std::int64_t n = std::int64_t(std::trunc(raw));
    Moment t;
    if (!dateArgument(ctx, argv[2], t))
        return;
    const std::int64_t day = t.ms >= 0 ? t.ms / kMsPerDay : (t.ms - kMsPerDay + 1) / kMsPerDay;
    const std::int64_t timeOfDay = t.ms - day * kMsPerDay;
    std::int64_t y;
    int m, d;
    civilFromDays(day, y, m, d);
    Moment out = t;
    // Works in months counted from year 0 and clamps the day to the new month, so adding one month
    // to 2025-01-31 gives 2025-02-28; years outside 1753..9999 fail before daysFromCivil is
    // reached.
    const auto addMonths = [&](std::int64_t months) {
        std::int64_t total = y * 12 + (m - 1) + months;
        const std::int64_t ny = total / 12;
        const int nm = int(total % 12) + 1;
        if (ny < 1753 || ny > 9999)
            return false;
        const int nd = std::min(d, daysInMonth(ny, nm));
        out.ms = daysFromCivil(ny, nm, nd) * kMsPerDay + timeOfDay;
        return true;
    };
    bool ok = true;
    switch (kind) {
    case DatePart::Year:
        ok = addMonths(n * 12);
        break;
    case DatePart::Quarter:
        ok = addMonths(n * 3);
        break;
    case DatePart::Month:
        ok = addMonths(n);
        break;
    case DatePart::DayOfYear:
    case DatePart::Day:
    case DatePart::Weekday:
        // n lies within int's range, so n * kMsPerDay (at most about 1.9e17), and weeks too, stay
        // far from int64's limit.
        out.ms = t.ms + n * kMsPerDay;
        break;
    case DatePart::Week:
        out.ms = t.ms + n * 7 * kMsPerDay;
        break;
    case DatePart::Hour:
        out.ms = t.ms + n * 3600000;
        break;
    case DatePart::Minute:
        out.ms = t.ms + n * 60000;
        break;
    case DatePart::Second:
        out.ms = t.ms + n * 1000;
        break;
    case DatePart::Millisecond:
        out.ms = t.ms + n;
        // The part of the result within the second is rounded to datetime's steps: adding 2 ms to
        // .000 gives .003.
        out.ms += roundToDatetimeStep(out.ms % 1000 < 0 ? 0 : out.ms % 1000) - out.ms % 1000;
        break;
    case DatePart::None:
        break;
    }
    // Month arithmetic reports its own range failure and inRange checks the other parts; both fail
    // as error 517.
    if (!ok || !inRange(out))
        return overflowDateAdd(ctx);
    result(ctx, formatMoment(out));
}

void fnDateDiff(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const std::string part = text(argv[0]);
    const DatePart kind = partKind(part);
    if (kind == DatePart::None)
        return badDatePart(ctx, "datediff", part);
    // The NULL check comes after the part check, as in DATEADD.
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    Moment a, b;
    if (!dateArgument(ctx, argv[1], a) || !dateArgument(ctx, argv[2], b))
        return;
    // DATEDIFF counts boundaries crossed, so both ends are cut to the part first.
    const auto dayOf
        = [](const Moment& t) { return t.ms >= 0 ? t.ms / kMsPerDay : (t.ms - kMsPerDay + 1) / kMsPerDay; };
    std::int64_t ya, yb;
    int ma, mb, da, db;
    civilFromDays(dayOf(a), ya, ma, da);
    civilFromDays(dayOf(b), yb, mb, db);
    std::int64_t r = 0;
    // Calendar parts compare only their fields: DATEDIFF(year, '2024-12-31', '2025-01-01') is 1
    // though the dates are a day apart, and DATEDIFF(month, '2025-01-31', '2025-02-01') is also 1.
    switch (kind) {
    case DatePart::Year:
        r = yb - ya;
        break;
    case DatePart::Quarter:
        r = (yb - ya) * 4 + ((mb - 1) / 3 - (ma - 1) / 3);
        break;
    case DatePart::Month:
        r = (yb - ya) * 12 + (mb - ma);
        break;
    case DatePart::DayOfYear:
    case DatePart::Day:
    case DatePart::Weekday:
        r = dayOf(b) - dayOf(a);
        break;
    case DatePart::Week: // weeks start on Sunday; 1970-01-01 was a Thursday
        r = (dayOf(b) + 4) / 7 - (dayOf(a) + 4) / 7;
        break;
    case DatePart::Hour:
        // Time parts compare the counts of whole units since 1970 at each end.
        r = b.ms / 3600000 - a.ms / 3600000;
        break;
    case DatePart::Minute:
        r = b.ms / 60000 - a.ms / 60000;
        break;
    case DatePart::Second:
        r = b.ms / 1000 - a.ms / 1000;
        break;
    case DatePart::Millisecond:
        r = b.ms - a.ms;
        break;
    case DatePart::None:
        break;
    }
    // The result must fit int, so a millisecond difference of more than about 24.8 days
    // (2147483647 ms) is error 535.
    if (r > 2147483647 || r < -2147483648LL)
        return resultError(ctx, 535, "22003",
            "The datediff function resulted in an overflow. The number of dateparts separating two date/time "
            "instances is too large. Try to use datediff with a less precise datepart.");
    sqlite3_result_int64(ctx, r);
}

// DATEPART(part, date) and YEAR, MONTH, DAY.
void datePartOf(sqlite3_context* ctx, const std::string& part, sqlite3_value* v)
{
    const DatePart kind = partKind(part);
    if (kind == DatePart::None)
        return badDatePart(ctx, "datepart", part);
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    Moment t;
    if (!dateArgument(ctx, v, t))
        return;
    // Floor division again gives the right calendar day before 1970.
    const std::int64_t day = t.ms >= 0 ? t.ms / kMsPerDay : (t.ms - kMsPerDay + 1) / kMsPerDay;
    const std::int64_t rest = t.ms - day * kMsPerDay;
    std::int64_t y;
    int m, d;
    civilFromDays(day, y, m, d);
    std::int64_t r = 0;
    switch (kind) {
    case DatePart::Year:
        r = y;
        break;
    case DatePart::Quarter:
        r = (m - 1) / 3 + 1;
        break;
    case DatePart::Month:
        r = m;
        break;
    case DatePart::DayOfYear:
        r = day - daysFromCivil(y, 1, 1) + 1;
        break;
    case DatePart::Day:
        r = d;
        break;
    case DatePart::Week:
        // Week of the year with weeks starting on Sunday: the weekday of 1 January (0 for Sunday)
        // is added to the day of the year. 1 January 2025 is a Wednesday (3), so Saturday 4
        // January is week 1 and Sunday 5 January is week 2.
        r = (day - daysFromCivil(y, 1, 1) + ((daysFromCivil(y, 1, 1) + 4) % 7 + 7) % 7) / 7 + 1;
        break;
    case DatePart::Weekday:
        // The double modulo keeps the result in 1..7 for days before 1970, where day + 4 is
        // negative.
        r = ((day + 4) % 7 + 7) % 7 + 1; // Sunday is 1
        break;
    case DatePart::Hour:
        r = rest / 3600000;
        break;
    case DatePart::Minute:
        r = rest / 60000 % 60;
        break;
    case DatePart::Second:
        r = rest / 1000 % 60;
        break;
    case DatePart::Millisecond:
        r = rest % 1000;
        break;
    case DatePart::None:
        break;
    }
    sqlite3_result_int64(ctx, r);
}

// ---- CONVERT and CAST ---------------------------------------------------------------

const char* const kMonthAbbrev[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A datetime as text in a CONVERT style; false for a style that does not exist.
bool formatStyle(const std::string& canonical, std::int64_t style, std::string& out)
{
    int y, m, d, hh, mi, ss, ms;
    // Reads the fields back from the canonical text; any other text is refused like an unknown
    // style.
    if (std::sscanf(canonical.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &m, &d, &hh, &mi, &ss, &ms) != 7)
        return false;
    char buf[80];
    // 12-hour clock for the styles that show AM or PM: hour 0 is 12 AM and hour 13 is 1 PM.
    const int h12 = hh % 12 == 0 ? 12 : hh % 12;
    const char* ampm = hh < 12 ? "AM" : "PM";
    // Maps month 1..12 to index 0..11.
    const char* mon = kMonthAbbrev[(m + 11) % 12];
    const int yy = y % 100;
    // Styles below 100 print a two-digit year and those from 100 up a four-digit one: for
    // 2025-03-07 14:05, style 1 gives '03/07/25', 101 gives '03/07/2025' and 0 gives 'Mar  7 2025
    // 2:05PM'.
    switch (style) {
    case 0:
    case 100:
        std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", mon, d, y, h12, mi, ampm);
        break;
    case 1:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, d, yy);
        break;
    case 101:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, d, y);
        break;
    case 2:
        std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", yy, m, d);
        break;
    case 102:
        std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", y, m, d);
        break;
    case 3:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", d, m, yy);
        break;
    case 103:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
        break;
    case 4:
        std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", d, m, yy);
        break;
    case 104:
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y);
        break;
    case 5:
        std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", d, m, yy);
        break;
    case 105:
        std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d, m, y);
        break;
    case 6:
        std::snprintf(buf, sizeof buf, "%02d %s %02d", d, mon, yy);
        break;
    case 106:
        std::snprintf(buf, sizeof buf, "%02d %s %04d", d, mon, y);
        break;
    case 7:
        std::snprintf(buf, sizeof buf, "%s %02d, %02d", mon, d, yy);
        break;
    case 107:
        std::snprintf(buf, sizeof buf, "%s %02d, %04d", mon, d, y);
        break;
    case 8:
    case 108:
    case 24:
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mi, ss);
        break;
    case 9:
    case 109:
        std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d:%02d:%03d%s", mon, d, y, h12, mi, ss, ms, ampm);
        break;
    case 10:
        std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", m, d, yy);
        break;
    case 110:
        std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", m, d, y);
        break;
    case 11:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", yy, m, d);
        break;
    case 111:
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", y, m, d);
        break;
    case 12:
        std::snprintf(buf, sizeof buf, "%02d%02d%02d", yy, m, d);
        break;
    case 112:
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
        break;
    case 13:
    case 113:
        std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d:%03d", d, mon, y, hh, mi, ss, ms);
        break;
    case 14:
    case 114:
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", hh, mi, ss, ms);
        break;
    case 20:
    case 120:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mi, ss);
        break;
    case 21:
    case 25:
    case 121:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, hh, mi, ss, ms);
        break;
    case 22:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %2d:%02d:%02d %s", m, d, yy, h12, mi, ss, ampm);
        break;
    case 23:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        break;
    case 126:
    case 127:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, hh, mi, ss, ms);
        break;
    default:
        // An unlisted style returns false and leaves out unchanged.
        return false;
    }
    out = buf;
    return true;
}

// The date order a CONVERT style reads a text with.
std::optional<DateOrder> styleOrder(std::int64_t style)
{
    // Used only when text is read into a datetime; a style without an order, such as 0 or 108,
    // keeps the session's order.
    switch (style) {
    case 1:
    case 101:
    case 10:
    case 110:
    case 22:
        return DateOrder::MDY;
    case 3:
    case 103:
    case 4:
    case 104:
    case 5:
    case 105:
    case 6:
    case 106:
    case 13:
    case 113:
        return DateOrder::DMY;
    case 2:
    case 102:
    case 11:
    case 111:
    case 12:
    case 112:
    case 20:
    case 120:
    case 21:
    case 121:
    case 23:
    case 126:
    case 127:
        return DateOrder::YMD;
    default:
        return std::nullopt;
    }
}

// The length bound of a text type ("varchar(10)" -> 10; "varchar" -> 30 as CAST and CONVERT use; max -> none).
std::optional<std::size_t> textBound(const std::string& type)
{
    // The number after '(' is read with atoll, and fnConvert applies the bound only to types whose
    // name contains 'char'.
    const auto open = type.find('(');
    if (open == std::string::npos)
        return 30;
    if (type.compare(open, 5, "(max)") == 0)
        return std::nullopt;
    return std::size_t(std::atoll(type.c_str() + open + 1));
}

// tsql_convert(type, value[, style[, source]]): CONVERT and CAST. `source` is what the translator
// knows of the value ('datetime' when it is one; a stored datetime is text, so the text form alone
// cannot say).
void fnConvert(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // A NULL value gives NULL for every target type, before the type is looked at.
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const std::string type = lower(text(argv[0]));
    const bool hasStyle = argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL;
    const std::int64_t style = hasStyle ? sqlite3_value_int64(argv[2]) : 0;
    const std::string source = argc > 3 ? lower(text(argv[3])) : std::string();
    // Numeric targets go through convertNumber, and any style is ignored.
    if (const auto k = numberKindOf(type))
        return convertNumber(ctx, argv[1], *k);
    const std::string base = type.substr(0, type.find('('));
    if (base == "datetime" || base == "smalldatetime" || base == "datetime2" || base == "date") {
        DateOrder order = settingsOf(ctx)->dateOrder;
        // A style matters only for text input: one with a date order sets how the text is read,
        // one that formatStyle knows but styleOrder does not, such as 108, keeps the session
        // order, and any other is error 281.
        if (hasStyle && sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
            const auto o = styleOrder(style);
            std::string ignored;
            if (!o && !formatStyle("2000-01-01 00:00:00.000", style, ignored))
                return resultError(ctx, 281, "42000",
                    std::to_string(style) + " is not a valid style number when converting to datetime.");
            if (o)
                order = *o;
        }
        std::string out;
        if (!toDateTime(ctx, argv[1], order, out))
            return;
        // date keeps the day and sets the time to midnight, still in datetime's canonical form.
        if (base == "date")
            out = out.substr(0, 10) + " 00:00:00.000";
        else if (base == "smalldatetime") {
            Moment t;
            momentOf(out, t);
            // Rounds to the nearest minute: 10:30:29.997 becomes 10:30 and 10:30:30.000 becomes
            // 10:31.
            t.ms = (t.ms + 30000) / 60000 * 60000; // to the minute, seconds rounded
            out = formatMoment(t);
        }
        return result(ctx, out);
    }
    // Any type whose name contains 'binary' gets the value's bytes as a blob, with no length
    // bound.
    if (base.find("binary") != std::string::npos) {
        const std::string v = text(argv[1]);
        return sqlite3_result_blob(ctx, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    // To text.
    std::string value;
    // Only the source argument marks a datetime; without it, a stored datetime's text converts as
    // plain text.
    const bool fromDateTime = source == "datetime";
    if (fromDateTime) {
        std::string canonical;
        if (!toDateTime(ctx, argv[1], settingsOf(ctx)->dateOrder, canonical))
            return;
        // With no style, style 0 is used.
        if (!formatStyle(canonical, hasStyle ? style : 0, value))
            return resultError(ctx, 281, "42000",
                std::to_string(style)
                    + " is not a valid style number when converting from datetime to a character "
                      "string.");
    } else if (sqlite3_value_type(argv[1]) == SQLITE_FLOAT) {
        char buf[64];
        // Floats print with up to 15 significant digits, so 0.1 prints as '0.1'.
        std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(argv[1]));
        value = buf;
    } else {
        // For a source of 'number' or 'text' the style is ignored; for other sources an unknown
        // style is error 281.
        if (hasStyle && style != 0 && source != "number" && source != "text") {
            // A style with no datetime to format: SQL Server ignores it for text, refuses an unknown one.
            std::string ignored;
            if (!formatStyle("2000-01-01 00:00:00.000", style, ignored) && style != 1 && style != 2)
                return resultError(ctx, 281, "42000",
                    std::to_string(style)
                        + " is not a valid style number when converting from datetime to a character string.");
        }
        // Integers and text pass through as their text.
        value = text(argv[1]);
    }
    // Only types whose name contains 'char' are bounded, counted in characters:
    // CONVERT(varchar(3), 12345) is error 8115, while CONVERT(varchar(3), 'abcdef') gives 'abc'.
    if (const auto bound = textBound(type); bound && (base.find("char") != std::string::npos)) {
        if (utf8Length(value) > *bound) {
            // A number too long for its text fails; a text is cut, as CAST and CONVERT do.
            const int t = sqlite3_value_type(argv[1]);
            if ((t == SQLITE_INTEGER || t == SQLITE_FLOAT) && !fromDateTime)
                return resultError(
                    ctx, 8115, "22003", "Arithmetic overflow error converting numeric to data type " + base + ".");
            value = value.substr(0, utf8Offset(value, *bound));
        }
    }
    result(ctx, value);
}

void fnIsNumeric(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // Integers and reals are numeric, and text counts when strtod consumes all of it, so '1e5'
    // gives 1 and '12abc' gives 0; NULL and empty text give 0.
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
    // 'VARCHAR(10)' gives 'varchar' and 'INTEGER' gives 'int'.
    std::string t = text(argv[0]);
    const auto paren = t.find('(');
    if (paren != std::string::npos)
        t = t.substr(0, paren);
    t = lower(t);
    if (t == "integer")
        t = "int";
    result(ctx, t);
}

} // namespace

bool readNumber(const std::string& text, bool exponent, bool fraction, double& out, bool& integral)
{
    // Lets other code read numbers with the same grammar and results as the conversions here.
    return numberText(text, exponent, fraction, out, integral);
}

std::optional<DateOrder> dateOrderNamed(std::string_view name)
{
    // Case-insensitive; a name's position in the list is its DateOrder value, the same sequence
    // that DateReader's orders table uses.
    static const char* const names[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
    const std::string n = lower(std::string(name));
    for (int i = 0; i < 6; ++i)
        if (n == names[i])
            return DateOrder(i);
    return std::nullopt;
}

DateTimeValue parseDateTime(std::string_view raw, DateOrder order)
{
    // Empty or blank text is 1900-01-01 00:00:00.000, and text over 100 characters after trimming
    // is refused before it is split into pieces.
    std::string_view s = raw;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    if (s.empty())
        return {DateTimeValue::Status::Ok, "1900-01-01 00:00:00.000"};
    if (s.size() > 100)
        return {DateTimeValue::Status::NotADate, {}};
    return DateReader(piecesOf(s), order).read();
}

void throwDateTimeError(const DateTimeValue& value)
{
    // OutOfRange gives error 242 and every other status gives 241.
    if (value.status == DateTimeValue::Status::OutOfRange)
        throw SqlError(242,
            "The conversion of a varchar data type to a datetime data type resulted in an out-of-range value.",
            "22008");
    throw SqlError(241, "Conversion failed when converting date and/or time from character string.", "22007");
}

std::string canonicalDateTime(const std::string& value)
{
    // Always reads the month before the day, whatever the session's order; text that does not
    // parse comes back unchanged.
    const DateTimeValue d = parseDateTime(value, DateOrder::MDY);
    return d.status == DateTimeValue::Status::Ok ? d.text : value;
}

void appendUtf8(std::string& out, char32_t cp)
{
    // Encodes one code point in one to four bytes chosen by its range, so U+00E9 becomes the two
    // bytes C3 A9.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

std::size_t utf16Length(std::string_view s)
{
    std::size_t n = 0;
    // Counts lead bytes, plus one more for each four-byte lead byte, so 'a😀' gives 3.
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80)
            ++n;
        if (c >= 0xF0) // a code point beyond the basic plane takes two UTF-16 units
            ++n;
    }
    return n;
}

std::optional<NumberKind> numberKindOf(const std::string& declared)
{
    // Maps by the name before '(' with trailing blanks dropped, so 'DECIMAL(10,2)' gives Decimal
    // and 'int ' gives Int; money types count as Decimal and unknown names give nullopt.
    std::string t = lower(declared);
    t = t.substr(0, t.find('('));
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    if (t == "int" || t == "integer")
        return NumberKind::Int;
    if (t == "bigint")
        return NumberKind::BigInt;
    if (t == "smallint")
        return NumberKind::SmallInt;
    if (t == "tinyint")
        return NumberKind::TinyInt;
    if (t == "bit")
        return NumberKind::Bit;
    if (t == "numeric" || t == "decimal" || t == "money" || t == "smallmoney")
        return NumberKind::Decimal;
    if (t == "float" || t == "real" || t == "double")
        return NumberKind::Float;
    return std::nullopt;
}

void resultError(sqlite3_context* ctx, int number, const char* sqlstate, const std::string& message)
{
    // Packs the error into SQLite's error message as 'tsql:number:sqlstate:message' so that
    // decodeFunctionError can rebuild it where the statement fails.
    const std::string encoded = "tsql:" + std::to_string(number) + ":" + sqlstate + ":" + message;
    sqlite3_result_error(ctx, encoded.c_str(), int(encoded.size()));
}

std::optional<FunctionError> decodeFunctionError(const std::string& msg)
{
    // Splits at the first two colons after the prefix, so colons inside the message survive:
    // 'tsql:8152:22001:String or...' gives 8152, '22001' and the text; a message without the
    // prefix gives nullopt.
    if (msg.compare(0, 5, "tsql:") != 0)
        return std::nullopt;
    const auto a = msg.find(':', 5);
    if (a == std::string::npos)
        return std::nullopt;
    const auto b = msg.find(':', a + 1);
    if (b == std::string::npos)
        return std::nullopt;
    FunctionError e;
    e.number = std::atoi(msg.c_str() + 5);
    e.sqlstate = msg.substr(a + 1, b - a - 1);
    e.message = msg.substr(b + 1);
    return e;
}

void registerTsqlFunctions(sqlite3* db, const FunctionSettings* settings)
{
    // TSQL is the name under which collate is used in SQL text.
    sqlite3_create_collation(db, "TSQL", SQLITE_UTF8, nullptr, collate);
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    struct Fn {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
        bool deterministic;
    };
    // tsql_charindex, tsql_convert and tsql_rand appear once per argument count because SQLite
    // keys functions by name and count; tsql_newid and tsql_rand are not deterministic, so SQLite
    // calls them again on every row.
    const Fn fns[] = {
        {"tsql_len", 1, fnLen, true},
        {"tsql_datalength", 2, fnDataLength, true},
        {"tsql_bitxor", 2, fnBitXor, true},
        {"tsql_left", 2, fnLeft, true},
        {"tsql_right", 2, fnRight, true},
        {"tsql_substring", 3, fnSubstring, true},
        {"tsql_charindex", 2, fnCharIndex, true},
        {"tsql_charindex", 3, fnCharIndex, true},
        {"tsql_newid", 0, fnNewId, false},
        {"tsql_convert", 2, fnConvert, true},
        {"tsql_convert", 3, fnConvert, true},
        {"tsql_convert", 4, fnConvert, true},
        {"tsql_year", 1, [](sqlite3_context* c, int, sqlite3_value** v) { datePartOf(c, "year", v[0]); }, true},
        {"tsql_month", 1, [](sqlite3_context* c, int, sqlite3_value** v) { datePartOf(c, "month", v[0]); }, true},
        {"tsql_day", 1, [](sqlite3_context* c, int, sqlite3_value** v) { datePartOf(c, "day", v[0]); }, true},
        {"tsql_datepart", 2, [](sqlite3_context* c, int, sqlite3_value** v) { datePartOf(c, text(v[0]), v[1]); }, true},
        {"dateadd", 3, fnDateAdd, true},
        {"datediff", 3, fnDateDiff, true},
        {"tsql_space", 1, fnSpace, true},
        {"tsql_replicate", 2, fnReplicate, true},
        {"tsql_rand", 0, fnRand, false},
        {"tsql_rand", 1, fnRand, false},
        {"tsql_isnumeric", 1, fnIsNumeric, true},
        {"tsql_datatype", 1, fnDataType, true},
        {"tsql_datetime", 1, fnDateTime, true},
        {"tsql_number", 2, fnNumber, true},
        {"tsql_add", 2, fnAdd, true},
        {"tsql_fit", 2, fnFit, true},
        {"tsql_maxrec", 2, fnMaxRecursion, true},
    };
    // Each function gets the settings pointer as user data, read back by settingsOf; SQLite keeps
    // the pointer, not a copy, so the settings must stay alive while the connection uses them, and
    // later changes to them are seen.
    for (const Fn& f : fns)
        sqlite3_create_function_v2(db, f.name, f.args, f.deterministic ? det : SQLITE_UTF8,
            const_cast<FunctionSettings*>(settings), f.fn, nullptr, nullptr, nullptr);
}

} // namespace tsqlite
