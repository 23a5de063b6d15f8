#pragma once
// An exact decimal number: a signed significand of at most 36 digits times a power of ten, so that
// amounts such as cents add up without the errors of binary floating point. Results that would
// need more digits keep the 36 most significant ones, rounded half to even.
#include <optional>
#include <string>
#include <string_view>

namespace pellory {

class Decimal {
public:
    __extension__ typedef __int128 Significand;
    static constexpr int maxDigits = 36;

    Decimal() = default;
    explicit Decimal(long long value);

    // Reads ASCII digits with at most one "." among them ("12", "12.50", ".5", "5."), no sign, no
    // grouping; none when there is no digit or anything else is present.
    static std::optional<Decimal> parse(std::string_view plain);

    Decimal operator+(const Decimal& other) const;
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    // The value times 10^power.
    Decimal scaledByPowerOfTen(int power) const;
    // The value with at most `fractionDigits` digits after the point, rounded half to even.
    Decimal rounded(int fractionDigits) const;

    bool isZero() const { return significand_ == 0; }
    bool isNegative() const { return significand_ < 0; }
    bool isWhole() const { return exponent_ >= 0; }

    // The digits before the point without sign (at least "0"), and exactly `fractionDigits` digits
    // after it, of the value as it stands (round first to drop digits).
    std::string integerDigits() const;
    std::string fractionDigits(int count) const;

    // Plain text: "-1234.5", "0", "1000000".
    std::string description() const;

    // Equal values are equal whatever their written form (1.50 == 1.5).
    bool operator==(const Decimal&) const = default;

private:
    Decimal(Significand significand, int exponent);
    static Decimal canonical(Significand significand, long long exponent);

    Significand significand_ = 0;
    // Kept canonical: no trailing zeros in the significand, and 0 for zero.
    int exponent_ = 0;
};

}  // namespace pellory
