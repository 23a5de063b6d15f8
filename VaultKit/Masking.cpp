#include "VaultKit/Masking.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/selection/Trimming.h"

namespace pellory::Masking {
namespace {

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        std::string_view character = text::characterPrefix(text, 1);
        if (character.empty()) character = text.substr(0, text::scalarAt(text, 0).length);
        result.push_back(character);
        text.remove_prefix(character.size());
    }
    return result;
}

UChar32 firstScalar(std::string_view character) { return static_cast<UChar32>(text::scalarAt(character, 0).value); }

bool isNumber(std::string_view character) {
    return u_getIntPropertyValue(firstScalar(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isLetterOrNumber(std::string_view character) {
    return isNumber(character) || u_hasBinaryProperty(firstScalar(character), UCHAR_ALPHABETIC);
}

std::vector<std::string_view> numbers(std::string_view text) {
    std::vector<std::string_view> result;
    for (std::string_view character : characters(text))
        if (isNumber(character)) result.push_back(character);
    return result;
}

std::string joined(std::vector<std::string_view>::const_iterator begin,
                   std::vector<std::string_view>::const_iterator end) {
    std::string result;
    for (auto it = begin; it != end; ++it) result += *it;
    return result;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += piece;
    return result;
}

std::string maskedPreservingSeparators(std::string_view text) {
    std::vector<std::string_view> chars = characters(text);
    std::size_t letters = std::count_if(chars.begin(), chars.end(), isLetterOrNumber);
    std::size_t keep = letters >= 5 ? visibleTail : 0;
    std::vector<std::string_view> out(chars.size());
    for (std::size_t i = chars.size(); i-- > 0;) {
        if (!isLetterOrNumber(chars[i])) {
            out[i] = chars[i];
        } else if (keep > 0) {
            out[i] = chars[i];
            --keep;
        } else {
            out[i] = bullet;
        }
    }
    return joined(out.begin(), out.end());
}

std::string maskedTail(std::string_view text) {
    std::vector<std::string_view> chars = characters(text::trimmingWhitespaceAndNewlines(text));
    std::size_t n = chars.size();
    if (n < 5) return repeated(bullet, n);
    return repeated(bullet, std::min<std::size_t>(n, 20) - visibleTail) +
           joined(chars.end() - visibleTail, chars.end());
}

// The decimal value of a prefix made only of ASCII digits; nothing otherwise.
std::optional<int> asciiPrefix(const std::vector<std::string_view>& digits, std::size_t length) {
    if (digits.size() < length) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (digits[i].size() != 1 || digits[i][0] < '0' || digits[i][0] > '9') return std::nullopt;
        value = value * 10 + (digits[i][0] - '0');
    }
    return value;
}

}  // namespace

std::string mask(std::string_view text, Style style) {
    return style == Style::grouped ? maskedPreservingSeparators(text) : maskedTail(text);
}

std::string lastFour(std::string_view text) {
    std::vector<std::string_view> kept;
    for (std::string_view character : characters(text))
        if (isLetterOrNumber(character)) kept.push_back(character);
    if (kept.size() < 5) return {};
    return repeated(bullet, 4) + " " + joined(kept.end() - 4, kept.end());
}

std::string bothEnds(std::string_view text) {
    std::string_view trimmed = text::trimmingWhitespaceAndNewlines(text);
    std::vector<std::string_view> chars = characters(trimmed);
    if (chars.size() < 13) return std::string(trimmed);
    return joined(chars.begin(), chars.begin() + 6) + std::string(ellipsis) + joined(chars.end() - 4, chars.end());
}

std::string formatExpiry(std::string_view text) {
    std::vector<std::string_view> digits = numbers(text);
    if (digits.size() > 4) digits.resize(4);
    if (digits.size() < 3) return joined(digits.begin(), digits.end());
    return joined(digits.begin(), digits.begin() + 2) + "/" + joined(digits.begin() + 2, digits.end());
}

std::string formatCardNumber(std::string_view text) {
    std::vector<std::string_view> digits = numbers(text);
    if (digits.empty()) return {};
    std::optional<int> two = asciiPrefix(digits, 2);
    std::vector<std::size_t> sizes =
        (two == 34 || two == 37) ? std::vector<std::size_t>{4, 6, 5} : std::vector<std::size_t>{4, 4, 4, 4, 4};
    std::string result;
    auto at = digits.cbegin();
    for (std::size_t size : sizes) {
        if (at == digits.cend()) break;
        auto end = at + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, digits.cend() - at));
        if (!result.empty()) result += ' ';
        result += joined(at, end);
        at = end;
    }
    if (at != digits.cend()) result += " " + joined(at, digits.cend());
    return result;
}

std::optional<std::string> cardBrand(std::string_view text) {
    std::vector<std::string_view> digits = numbers(text);
    if (digits.size() < 2) return std::nullopt;
    std::optional<int> one = asciiPrefix(digits, 1);
    std::optional<int> two = asciiPrefix(digits, 2);
    std::optional<int> four = asciiPrefix(digits, 4);
    auto within = [](std::optional<int> value, int low, int high) { return value && *value >= low && *value <= high; };
    if (one == 4) return "Visa";
    if (two == 34 || two == 37) return "American Express";
    if (within(two, 51, 55)) return "Mastercard";
    if (within(four, 2221, 2720)) return "Mastercard";
    if (four == 6011) return "Discover";
    if (two == 65) return "Discover";
    if (two == 62) return "UnionPay";
    if (within(four, 3528, 3589)) return "JCB";
    if (two == 36 || two == 38) return "Diners Club";
    if (digits.size() < 3) return std::nullopt;
    if (within(asciiPrefix(digits, 3), 300, 305)) return "Diners Club";
    return std::nullopt;
}

bool passesLuhn(std::string_view text) {
    std::vector<int> values;
    for (std::string_view character : characters(text)) {
        double value = u_getNumericValue(firstScalar(character));
        if (value == U_NO_NUMERIC_VALUE || value < 0 || value > 1e6 || value != static_cast<int>(value)) continue;
        values.push_back(static_cast<int>(value));
    }
    if (values.size() < 12) return false;
    int sum = 0;
    bool doubled = false;
    for (std::size_t i = values.size(); i-- > 0;) {
        int digit = values[i];
        if (doubled) digit = digit >= 5 ? digit * 2 - 9 : digit * 2;
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

}  // namespace pellory::Masking
