#pragma once

#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <optional>

namespace dbmaint {

// A fixed-point decimal number of up to 28 significant digits, kept exactly: a
// sign, an integer mantissa below 10^28 and a scale (digits after the point,
// 0..28). Values are kept normalised (no trailing zeros after the point), so
// 12.50 and 12.5 are the same value and both print as "12.5".
class Decimal {
public:
    static constexpr int MaxDigits = 28;

    Decimal() = default;
    Decimal(std::int64_t value); // NOLINT(google-explicit-constructor): numbers read naturally

    // Reads a number written as [sign] digits [. digits] [e|E [sign] digits],
    // with digits on at least one side of the point. More than 28 significant
    // digits are rounded to 28 (half to even); a value whose integer part needs
    // more than 28 digits, or any other text, gives nothing.
    static std::optional<Decimal> fromString(QStringView text);

    // Plain decimal text without exponent or trailing zeros: "5.2", "14", "-0.015".
    QString toString() const;
    // Text with exactly `decimals` digits after the point (0..28), rounded half
    // away from zero: toFixed(4) of 5.2 is "5.2000".
    QString toFixed(int decimals) const;

    bool isZero() const { return mantissa_ == 0; }
    bool isNegative() const { return negative_; }
    int scale() const { return scale_; }

    friend bool operator==(const Decimal&, const Decimal&) = default;
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

private:
    __extension__ using Mantissa = unsigned __int128;

    Decimal(Mantissa mantissa, int scale, bool negative);
    void normalise();

    Mantissa mantissa_ = 0;
    int scale_ = 0;
    bool negative_ = false;
};

} // namespace dbmaint
