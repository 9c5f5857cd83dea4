/*
 * Implements the fixed-point Decimal with a 128-bit unsigned mantissa, a scale and a separate
 * sign. fromString collects the significant digits as text, shifts them by the exponent and rounds
 * half to even to at most 28 digits and 28 places before building the mantissa. The private
 * constructor normalises every result, so equal values have equal members and the defaulted ==
 * compares values. toString and toFixed rebuild text from the mantissa's digits, and the ordering
 * compares sign, then integer part, then fraction.
 */
#include "common/json/Decimal.h"

#include <algorithm>
#include <string>

namespace dbmaint {

namespace {

__extension__ using U128 = unsigned __int128;

// 10^n by repeated multiplication; up to n = 28 this stays well within 128 bits.
U128 pow10(int n)
{
    U128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

const U128 kLimit = pow10(Decimal::MaxDigits); // mantissas stay below this

// Decimal digits of v, most significant first, built by taking off the last digit each turn.
std::string digitsOf(U128 v)
{
    if (v == 0)
        return "0";
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), char('0' + int(v % 10)));
        v /= 10;
    }
    return s;
}

// Drops `drop` digits from the right of `digits`, rounding half to even.
std::string roundOff(const std::string& digits, std::size_t drop)
{
    // Example: "125" with drop 1 keeps "12" (a 5 with nothing after it, and 2 is even), "135"
    // gives "14", and a carry through nines adds a digit, so "995" gives "100". When drop exceeds
    // the length, nothing is kept.
    if (drop == 0)
        return digits;
    if (drop > digits.size())
        return {};
    std::string kept = digits.substr(0, digits.size() - drop);
    const char first = digits[digits.size() - drop];
    bool restNonZero = false;
    for (std::size_t i = digits.size() - drop + 1; i < digits.size(); ++i)
        restNonZero = restNonZero || digits[i] != '0';
    // With nothing kept, the digit before counts as even, so a lone 5 rounds to nothing and a lone
    // 6 rounds up to "1".
    const bool lastOdd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
    const bool up = first > '5' || (first == '5' && (restNonZero || lastOdd));
    if (!up)
        return kept;
    int i = int(kept.size()) - 1;
    while (i >= 0 && kept[std::size_t(i)] == '9') {
        kept[std::size_t(i)] = '0';
        --i;
    }
    if (i < 0)
        kept.insert(kept.begin(), '1');
    else
        ++kept[std::size_t(i)];
    return kept;
}

} // namespace

Decimal::Decimal(std::int64_t value)
{
    negative_ = value < 0;
    // Negate in unsigned arithmetic so INT64_MIN is exact.
    mantissa_ = negative_ ? U128(0) - U128(value) : U128(value);
    // For INT64_MIN the unsigned negation yields exactly 2^63; the mask keeps the magnitude within
    // 64 bits.
    mantissa_ &= (U128(1) << 64) - 1;
}

Decimal::Decimal(Mantissa mantissa, int scale, bool negative)
    : mantissa_(mantissa)
    , scale_(scale)
    , negative_(negative)
{
    normalise();
}

void Decimal::normalise()
{
    // Strips trailing zeros after the point: 1250 at scale 3 (1.250) becomes 125 at scale 2. Zero
    // then gets scale 0 and no sign, so -0 and 0.00 both equal Decimal().
    while (scale_ > 0 && mantissa_ % 10 == 0) {
        mantissa_ /= 10;
        --scale_;
    }
    if (mantissa_ == 0) {
        scale_ = 0;
        negative_ = false;
    }
}

std::optional<Decimal> Decimal::fromString(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::string digits; // significant digits, leading zeros dropped
    long long fracCount = 0;
    bool anyDigit = false;
    // Only ASCII digits count; any other digit ends the run and then fails the final i != n check.
    for (; i < n && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        anyDigit = true;
        if (!digits.empty() || text[i] != u'0')
            digits.push_back(char(text[i].unicode()));
    }
    if (i < n && text[i] == u'.') {
        ++i;
        for (; i < n && text[i].unicode() >= '0' && text[i].unicode() <= '9'; ++i) {
            anyDigit = true;
            ++fracCount;
            if (!digits.empty() || text[i] != u'0')
                digits.push_back(char(text[i].unicode()));
        }
    }
    if (!anyDigit)
        return std::nullopt;
    long long exponent = 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            expNegative = text[i] == u'-';
            ++i;
        }
        bool expDigit = false;
        for (; i < n && text[i].unicode() >= '0' && text[i].unicode() <= '9'; ++i) {
            expDigit = true;
            // Exponent digits past this bound are read but no longer added, so the exponent cannot
            // overflow; any such exponent is far outside the 28-digit range.
            if (exponent < 100000)
                exponent = exponent * 10 + (text[i].unicode() - '0');
        }
        if (!expDigit)
            return std::nullopt;
        if (expNegative)
            exponent = -exponent;
    }
    if (i != n)
        return std::nullopt;
    // Every digit was a zero: "-0.00" and "0e5" both give zero.
    if (digits.empty())
        return Decimal();

    // value = digits x 10^e
    long long e = exponent - fracCount;
    // Example: "12.50e1" collects "1250" with fracCount 2, so e is -1; dropping the trailing zero
    // gives "125" with e 0, the integer 125.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++e;
    }
    if (e >= 0) {
        if (static_cast<long long>(digits.size()) + e > MaxDigits)
            return std::nullopt;
        digits.append(std::size_t(e), '0');
        e = 0;
    }
    long long scale = -e;
    // Too many places after the point: round to 28 of them.
    if (scale > MaxDigits) {
        // Drops the places beyond 28, at most one more than there are digits: "1e-30" drops 2 of 1
        // digit and gives zero, while "6e-29" drops 1 and rounds up to 1e-28.
        digits = roundOff(
            digits, std::size_t(std::min<long long>(scale - MaxDigits, static_cast<long long>(digits.size()) + 1)));
        scale = MaxDigits;
    }
    // Too many significant digits: round to 28 of them.
    if (static_cast<long long>(digits.size()) > MaxDigits) {
        const long long drop = static_cast<long long>(digits.size()) - MaxDigits;
        // More digits to drop than places after the point means the rounding would reach left of
        // the point.
        if (drop > scale)
            return std::nullopt; // the integer part alone needs more than 28 digits
        digits = roundOff(digits, std::size_t(drop));
        scale -= drop;
    }
    if (digits.empty())
        return Decimal();
    if (static_cast<long long>(digits.size()) > MaxDigits) { // a carry made one digit more
        // Example: 27 nines followed by ".99" rounds to a 1 and 28 zeros at scale 1; dropping that
        // zero gives 10^27 at scale 0.
        if (scale == 0)
            return std::nullopt;
        digits.pop_back(); // the carry leaves a trailing zero here
        --scale;
    }
    U128 m = 0;
    for (char c : digits)
        m = m * 10 + U128(c - '0');
    if (m >= kLimit)
        return std::nullopt;
    return Decimal(m, int(scale), negative);
}

QString Decimal::toString() const
{
    // Example: mantissa 15 at scale 3 pads "15" to "0015" and puts the point before the last three
    // digits, giving "0.015".
    std::string s = digitsOf(mantissa_);
    if (scale_ > 0) {
        if (int(s.size()) <= scale_)
            s.insert(0, std::size_t(scale_ - int(s.size()) + 1), '0');
        s.insert(s.size() - std::size_t(scale_), 1, '.');
    }
    if (negative_)
        s.insert(0, 1, '-');
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

QString Decimal::toFixed(int decimals) const
{
    decimals = std::clamp(decimals, 0, MaxDigits);
    U128 m = mantissa_;
    // Rounds the magnitude half away from zero: 2.675 (2675 at scale 3) to 2 places divides by 10,
    // leaving 267 with rest 5, and 5 x 2 >= 10 rounds up to 268.
    if (scale_ > decimals) {
        const U128 div = pow10(scale_ - decimals);
        const U128 rest = m % div;
        m /= div;
        if (rest * 2 >= div)
            ++m;
    }
    // A smaller scale is widened in text: the mantissa could overflow.
    std::string s = digitsOf(m);
    if (scale_ < decimals)
        s.append(std::size_t(decimals - scale_), '0');
    if (decimals > 0) {
        if (int(s.size()) <= decimals)
            s.insert(0, std::size_t(decimals - int(s.size()) + 1), '0');
        s.insert(s.size() - std::size_t(decimals), 1, '.');
    }
    // A negative value that rounds to zero, such as -0.004 to 2 places, prints "0.00" without a
    // sign.
    const bool allZero = s.find_first_not_of("0.") == std::string::npos;
    if (negative_ && !allZero)
        s.insert(0, 1, '-');
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b)
{
    // Normalised zero is never negative, so this covers every pair of different signs.
    if (a.negative_ != b.negative_)
        return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    // Compare magnitudes: integer parts first, then fractions widened to 28 places.
    const U128 ai = a.mantissa_ / pow10(a.scale_), bi = b.mantissa_ / pow10(b.scale_);
    std::strong_ordering mag = std::strong_ordering::equal;
    if (ai != bi) {
        mag = ai < bi ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
        // Example: 1.5 against 1.25 has equal integer parts 1; the fractions widen to 5 x 10^27
        // and 25 x 10^26, so 1.5 is greater.
        const U128 af = (a.mantissa_ % pow10(a.scale_)) * pow10(Decimal::MaxDigits - a.scale_);
        const U128 bf = (b.mantissa_ % pow10(b.scale_)) * pow10(Decimal::MaxDigits - b.scale_);
        if (af != bf)
            mag = af < bf ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // For two negatives the larger magnitude is the smaller value.
    if (a.negative_ && mag != std::strong_ordering::equal)
        return mag == std::strong_ordering::less ? std::strong_ordering::greater : std::strong_ordering::less;
    return mag;
}

} // namespace dbmaint
