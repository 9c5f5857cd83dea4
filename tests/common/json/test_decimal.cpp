/*
 * Tests that Decimal reads decimal text into a value, prints it in its shortest form, formats it
 * with a fixed number of decimals, and compares values by number rather than by text. The reading
 * table lists accepted inputs beside their expected printed forms, and malformed inputs that must
 * yield no value. Reading rounds half to even, while toFixed rounds half away from zero, so the
 * two paths are checked separately.
 */
#include "common/json/Decimal.h"

#include <gtest/gtest.h>

using dbmaint::Decimal;

namespace {

// One row of the reading table: the input text and the exact text toString must print for it.
struct ReadCase {
    const char* text;
    const char* printed; // nullptr: not a number
};

// 5e-29 is exactly half of the smallest step 1e-28 and rounds to the even 0, while 6e-29 is past
// half and rounds up to one step. In the second 29-digit row the kept 9 rounds up and carries to
// ...80, and printing drops that trailing zero.
const ReadCase kReadCases[] = {
    {"14", "14"}, {"12.50", "12.5"}, {"5.2", "5.2"}, {"-0.015", "-0.015"}, {"+5", "5"}, {".5", "0.5"}, {"5.", "5"},
    {"-0", "0"}, {"000120", "120"}, {"1e3", "1000"}, {"1.5E-2", "0.015"}, {"2e+2", "200"},
    {"9999999999999999999999999999", "9999999999999999999999999999"},
    // 29 significant digits are rounded to 28, half to even.
    {"1.2345678901234567890123456785", "1.234567890123456789012345678"},
    {"1.2345678901234567890123456795", "1.23456789012345678901234568"}, {"0.99999999999999999999999999999", "1"},
    {"1e-29", "0"}, {"5e-29", "0"}, {"6e-29", "0.0000000000000000000000000001"},
    {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
    // Integer parts beyond 28 digits do not fit.
    {"99999999999999999999999999999", nullptr}, {"1e28", nullptr}, {"1e99999999999", nullptr}, {"", nullptr},
    {"-", nullptr}, {".", nullptr}, {"1-2", nullptr}, {"1e", nullptr}, {"e5", nullptr}, {"1.2.3", nullptr},
    {"--1", nullptr}, {"+-1", nullptr}, {"1 ", nullptr}, {"\xd9\xa3", nullptr}, // a non-ASCII digit
};

} // namespace

TEST(Decimal, ReadsAndPrintsPlainDecimalText)
{
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.text);
        // Decoding as UTF-8 turns the two-byte row into a single non-ASCII character, so the
        // parser sees a real character, not two Latin-1 bytes.
        const auto d = Decimal::fromString(QString::fromUtf8(c.text));
        if (c.printed == nullptr) {
            EXPECT_FALSE(d.has_value());
        } else {
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(d->toString(), QString::fromLatin1(c.printed));
        }
    }
}

TEST(Decimal, FormatsWithFixedDecimalsRoundingHalfAwayFromZero)
{
    const struct {
        const char* value;
        int decimals;
        const char* expected;
    } cases[] = {
        {"5.2", 4, "5.2000"},
        {"14", 4, "14.0000"},
        {"0", 4, "0.0000"},
        {"1.23456", 4, "1.2346"},
        {"-1.23455", 4, "-1.2346"},
        {"1.23454", 4, "1.2345"},
        {"-0.00004", 4, "0.0000"},
        {"0.99995", 4, "1.0000"},
        {"2.5", 0, "3"},
        {"9999999999999999999999999999", 28, "9999999999999999999999999999.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The value is dereferenced without a check, so every row here must be text that parses.
        EXPECT_EQ(
            Decimal::fromString(QString::fromLatin1(c.value))->toFixed(c.decimals), QString::fromLatin1(c.expected));
    }
}

TEST(Decimal, ComparesByValue)
{
    auto d = [](const char* s) { return *Decimal::fromString(QString::fromLatin1(s)); };
    EXPECT_LT(d("13.5"), d("14"));
    EXPECT_LT(d("-1"), d("0.5"));
    EXPECT_LT(d("-2"), d("-1.5"));
    EXPECT_GT(d("0.1"), d("0.09"));
    EXPECT_EQ(d("1.10"), d("1.1"));
    EXPECT_EQ(d("-0"), d("0"));
    EXPECT_LT(d("0.0000000000000000000000000001"), d("0.0000000000000000000000000002"));
    EXPECT_GT(d("9999999999999999999999999999"), d("999999999999999999999999999.9"));
    // Values built from integers print the same way, down to INT64_MIN with its full 19 digits and
    // sign.
    EXPECT_EQ(Decimal(-7).toString(), QStringLiteral("-7"));
    EXPECT_EQ(Decimal(INT64_MIN).toString(), QStringLiteral("-9223372036854775808"));
}
