#include "SelectionKit/Decimal.h"

#include <algorithm>
#include <array>
#include <limits>

namespace pellory {

namespace {

using Significand = Decimal::Significand;

// Significands stay below 10^36, so the sum of two of them still fits.
constexpr std::array<Significand, 39> powersOfTen = [] {
    std::array<Significand, 39> powers{};
    powers[0] = 1;
    for (std::size_t index = 1; index < powers.size(); ++index) powers[index] = powers[index - 1] * 10;
    return powers;
}();
constexpr Significand limit = powersOfTen[Decimal::maxDigits];

// The value divided by 10^count, rounded half to even.
Significand dividedRounding(Significand value, long long count) {
    if (count <= 0) return value;
    if (count >= static_cast<long long>(powersOfTen.size())) return 0;
    const Significand divisor = powersOfTen[static_cast<std::size_t>(count)];
    Significand quotient = value / divisor;
    const Significand remainder = value % divisor;
    const Significand twice = (remainder < 0 ? -remainder : remainder) * 2;
    if (twice > divisor || (twice == divisor && quotient % 2 != 0)) quotient += value < 0 ? -1 : 1;
    return quotient;
}

int digitCount(Significand value) {
    if (value < 0) value = -value;
    int count = 1;
    while (count < static_cast<int>(powersOfTen.size()) && value >= powersOfTen[static_cast<std::size_t>(count)])
        ++count;
    return count;
}

std::string magnitudeDigits(Significand value) {
    if (value < 0) value = -value;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

Decimal::Decimal(long long value) : Decimal(canonical(value, 0)) {}

Decimal::Decimal(Significand significand, int exponent) : significand_(significand), exponent_(exponent) {}

Decimal Decimal::canonical(Significand significand, long long exponent) {
    while (significand >= limit || significand <= -limit) {
        significand = dividedRounding(significand, 1);
        ++exponent;
    }
    if (significand == 0) return Decimal();
    // Most sums fit in 64 bits, where division is far cheaper.
    if (significand > std::numeric_limits<long long>::min() && significand < std::numeric_limits<long long>::max()) {
        auto narrow = static_cast<long long>(significand);
        while (narrow % 10 == 0) {
            narrow /= 10;
            ++exponent;
        }
        significand = narrow;
    } else {
        while (significand % 10 == 0) {
            significand /= 10;
            ++exponent;
        }
    }
    // Exponents this far out need gigabytes of digits; they are beyond any selection.
    if (exponent < std::numeric_limits<int>::min() / 2) return Decimal();
    if (exponent > std::numeric_limits<int>::max() / 2) exponent = std::numeric_limits<int>::max() / 2;
    return Decimal(significand, static_cast<int>(exponent));
}

std::optional<Decimal> Decimal::parse(std::string_view plain) {
    Significand significand = 0;
    long long exponent = 0;
    int kept = 0;
    int firstDropped = -1;
    bool sticky = false;
    bool sawPoint = false;
    bool sawDigit = false;
    for (const char character : plain) {
        if (character == '.') {
            if (sawPoint) return std::nullopt;
            sawPoint = true;
            continue;
        }
        if (character < '0' || character > '9') return std::nullopt;
        sawDigit = true;
        const int digit = character - '0';
        if (kept < maxDigits) {
            significand = significand * 10 + digit;
            if (significand != 0) ++kept;
            if (sawPoint) --exponent;
            continue;
        }
        if (firstDropped < 0)
            firstDropped = digit;
        else if (digit != 0)
            sticky = true;
        if (!sawPoint) ++exponent;
    }
    if (!sawDigit) return std::nullopt;
    if (firstDropped > 5 || (firstDropped == 5 && (sticky || significand % 2 != 0))) ++significand;
    return canonical(significand, exponent);
}

Decimal Decimal::operator+(const Decimal& other) const {
    if (other.isZero()) return *this;
    if (isZero()) return other;
    const bool selfHigher = exponent_ >= other.exponent_;
    const Decimal& high = selfHigher ? *this : other;
    const Decimal& low = selfHigher ? other : *this;
    // Bring the higher exponent down as far as its significand has room, then round the other up to it.
    long long exponent = high.exponent_;
    Significand highSignificand = high.significand_;
    const long long room = maxDigits - digitCount(highSignificand);
    const long long shift = std::min<long long>(room, exponent - low.exponent_);
    highSignificand *= powersOfTen[static_cast<std::size_t>(shift)];
    exponent -= shift;
    const Significand lowSignificand = dividedRounding(low.significand_, exponent - low.exponent_);
    return canonical(highSignificand + lowSignificand, exponent);
}

Decimal Decimal::operator-() const { return Decimal(-significand_, exponent_); }

Decimal Decimal::scaledByPowerOfTen(int power) const {
    if (isZero()) return *this;
    return canonical(significand_, static_cast<long long>(exponent_) + power);
}

Decimal Decimal::rounded(int fractionDigits) const {
    const long long excess = -static_cast<long long>(exponent_) - fractionDigits;
    if (excess <= 0) return *this;
    return canonical(dividedRounding(significand_, excess), -static_cast<long long>(fractionDigits));
}

std::string Decimal::integerDigits() const {
    std::string digits = magnitudeDigits(significand_);
    if (exponent_ >= 0) return digits.append(static_cast<std::size_t>(exponent_), '0');
    const auto fraction = static_cast<std::size_t>(-static_cast<long long>(exponent_));
    if (fraction >= digits.size()) return "0";
    return digits.substr(0, digits.size() - fraction);
}

std::string Decimal::fractionDigits(int count) const {
    std::string result;
    if (exponent_ < 0) {
        const std::string digits = magnitudeDigits(significand_);
        const auto fraction = static_cast<std::size_t>(-static_cast<long long>(exponent_));
        const std::size_t wanted = std::min(fraction, static_cast<std::size_t>(count));
        // The fraction is the last `fraction` digits, zeros first when the significand is shorter.
        const long long start = static_cast<long long>(digits.size()) - static_cast<long long>(fraction);
        for (std::size_t position = 0; position < wanted; ++position) {
            const long long index = start + static_cast<long long>(position);
            result += index < 0 ? '0' : digits[static_cast<std::size_t>(index)];
        }
    }
    result.resize(static_cast<std::size_t>(count), '0');
    return result;
}

std::string Decimal::description() const {
    std::string text = isNegative() ? "-" : "";
    text += integerDigits();
    if (exponent_ < 0) text += "." + fractionDigits(-exponent_);
    return text;
}

}  // namespace pellory
