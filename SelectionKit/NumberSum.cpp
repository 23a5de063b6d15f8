#include "SelectionKit/NumberSum.h"

#include <array>
#include <bitset>
#include <vector>

#include "CoreKit/selection/Trimming.h"

namespace pellory::NumberSum {

namespace {

constexpr std::array<std::string_view, 7> currencySymbols{"$",      "\u00a3", "\u20ac", "\u00a5",
                                                          "\u20ba", "\u20b9", "\u20bd"};
constexpr std::string_view minusSign = "\u2212";

struct Token {
    Decimal value;
    // An index into currencySymbols.
    std::optional<std::size_t> currency;
};

bool isDigit(char32_t scalar) { return scalar >= U'0' && scalar <= U'9'; }
bool isDigitByte(std::string_view text, std::size_t offset) {
    return offset < text.size() && text[offset] >= '0' && text[offset] <= '9';
}

// Selections are mostly ASCII; decode the rest.
text::Scalar scalarAt(std::string_view text, std::size_t offset) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) return {byte, 1};
    return text::scalarAt(text, offset);
}

bool separatesWords(char32_t scalar) {
    if (scalar < 0x80) return scalar == U' ' || (scalar >= U'\t' && scalar <= U'\r');
    return text::isWhitespace(scalar) || text::isNewline(scalar);
}

void appendUTF8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

// A grouping space between digits ("1 234" with a no-break space in French) belongs to the number
// when a whole group of three digits follows it.
bool joinsGroups(std::string_view text, std::size_t offset, text::Scalar scalar, const NumberLocale& locale) {
    if (offset == 0 || !isDigitByte(text, offset - 1) || !locale.groupsWith(scalar.value)) return false;
    const std::size_t group = offset + scalar.length;
    return isDigitByte(text, group) && isDigitByte(text, group + 1) && isDigitByte(text, group + 2) &&
           !isDigitByte(text, group + 3);
}

std::vector<std::string_view> words(std::string_view text, const NumberLocale& locale) {
    std::vector<std::string_view> result;
    std::size_t start = std::string_view::npos;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const text::Scalar scalar = scalarAt(text, offset);
        const bool separates = separatesWords(scalar.value) &&
                               !(start != std::string_view::npos && joinsGroups(text, offset, scalar, locale));
        if (separates && start != std::string_view::npos) {
            result.push_back(text.substr(start, offset - start));
            start = std::string_view::npos;
        } else if (!separates && start == std::string_view::npos) {
            start = offset;
        }
        offset += scalar.length;
    }
    if (start != std::string_view::npos) result.push_back(text.substr(start));
    return result;
}

std::optional<std::size_t> currencyAtFront(std::string_view text) {
    for (std::size_t index = 0; index < currencySymbols.size(); ++index)
        if (text.starts_with(currencySymbols[index])) return index;
    return std::nullopt;
}

std::optional<std::size_t> currencyAtBack(std::string_view text) {
    for (std::size_t index = 0; index < currencySymbols.size(); ++index)
        if (text.ends_with(currencySymbols[index])) return index;
    return std::nullopt;
}

// Digits with separators → plain digits with at most a "." as the decimal point, or none when the
// grouping is malformed. A mark that cannot be grouping (one of its kind after another kind, or not
// followed by a group of three) is the decimal mark; a lone mark before three digits is read by the
// locale's rule, except after a leading zero, which no grouping writes. The token holds only digits,
// "," and "." and the locale's grouping separators.
std::optional<std::string> normaliseSeparators(std::string_view token, const NumberLocale& locale) {
    std::size_t separators = 0, commas = 0, dots = 0;
    std::size_t last = 0, lastLength = 0;
    char32_t mark = 0;
    for (std::size_t offset = 0; offset < token.size();) {
        const text::Scalar scalar = scalarAt(token, offset);
        if (!isDigit(scalar.value)) {
            ++separators;
            commas += scalar.value == U',' ? 1 : 0;
            dots += scalar.value == U'.' ? 1 : 0;
            last = offset;
            lastLength = scalar.length;
            mark = scalar.value;
        }
        offset += scalar.length;
    }
    if (separators == 0) return std::string(token);

    bool isDecimalMark = false;
    if ((mark == U',' && commas == 1) || (mark == U'.' && dots == 1)) {
        // With one separator, everything before it is ASCII digits.
        if (separators > 1 || token.size() - last - 1 != 3 || last == 0 || last > 3 || token[0] == '0')
            isDecimalMark = true;
        else
            isDecimalMark = mark == locale.decimalSeparator;
    }

    std::string plain;
    plain.reserve(token.size());
    const std::size_t integerEnd = isDecimalMark ? last : token.size();
    std::size_t groups = 1, group = 0, firstGroup = 0;
    bool middlesByThrees = true, middlesByLocale = true;
    char32_t groupingMark = 0;
    for (std::size_t offset = 0; offset < integerEnd;) {
        const text::Scalar scalar = scalarAt(token, offset);
        offset += scalar.length;
        if (isDigit(scalar.value)) {
            plain += static_cast<char>(scalar.value);
            ++group;
            continue;
        }
        if (groupingMark != 0 && scalar.value != groupingMark) return std::nullopt;
        groupingMark = scalar.value;
        if (groups == 1) {
            firstGroup = group;
        } else {
            middlesByThrees = middlesByThrees && group == 3;
            middlesByLocale = middlesByLocale && static_cast<int>(group) == locale.secondaryGroupingSize;
        }
        ++groups;
        group = 0;
    }
    if (groups > 1) {
        const bool firstIsGroup = firstGroup > 0 && token[0] != '0';
        const bool byThrees = firstIsGroup && firstGroup <= 3 && middlesByThrees && group == 3;
        const bool byLocale = firstIsGroup && static_cast<int>(firstGroup) <= locale.secondaryGroupingSize &&
                              middlesByLocale && static_cast<int>(group) == locale.primaryGroupingSize;
        if (!byThrees && !byLocale) return std::nullopt;
    }
    if (isDecimalMark) {
        plain += '.';
        plain += token.substr(last + lastLength);
    }
    return plain;
}

std::optional<Token> number(std::string_view text, const NumberLocale& locale) {
    bool isNegative = false;
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        text = text.substr(1, text.size() - 2);
        isNegative = true;
    }
    while (!text.empty() && (text.front() == ',' || text.front() == ';' || text.front() == ':')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ',' || text.back() == ';' || text.back() == ':')) text.remove_suffix(1);

    std::optional<std::size_t> currency = currencyAtFront(text);
    if (currency) text.remove_prefix(currencySymbols[*currency].size());
    if (const auto symbol = currencyAtBack(text)) {
        currency = symbol;
        text.remove_suffix(currencySymbols[*symbol].size());
    }

    int power = 0;
    if (text.ends_with('%')) {
        text.remove_suffix(1);
    } else if (text.size() > 1) {
        switch (text.back()) {
        case 'k':
        case 'K': power = 3; break;
        case 'm':
        case 'M': power = 6; break;
        case 'b':
        case 'B': power = 9; break;
        default: break;
        }
        if (power != 0) text.remove_suffix(1);
    }

    if (text.starts_with('-') || text.starts_with(minusSign)) {
        isNegative = true;
        text.remove_prefix(text.starts_with('-') ? 1 : minusSign.size());
    } else if (text.starts_with('+')) {
        text.remove_prefix(1);
    }

    bool hasDigit = false;
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Scalar scalar = scalarAt(text, offset);
        if (isDigit(scalar.value))
            hasDigit = true;
        else if (scalar.value != U',' && scalar.value != U'.' && !locale.groupsWith(scalar.value))
            return std::nullopt;
        offset += scalar.length;
    }
    if (!hasDigit) return std::nullopt;

    const auto plain = normaliseSeparators(text, locale);
    if (!plain) return std::nullopt;
    auto value = Decimal::parse(*plain);
    if (!value) return std::nullopt;
    if (isNegative) value = -*value;
    return Token{value->scaledByPowerOfTen(power), currency};
}

std::string grouped(const std::string& digits, const NumberLocale& locale) {
    if (locale.groupingSeparators.empty()) return digits;
    std::string result;
    std::size_t remaining = digits.size();
    std::vector<std::string> groups;
    auto size = static_cast<std::size_t>(std::max(locale.primaryGroupingSize, 1));
    while (remaining > size) {
        groups.push_back(digits.substr(remaining - size, size));
        remaining -= size;
        size = static_cast<std::size_t>(std::max(locale.secondaryGroupingSize, 1));
    }
    result = digits.substr(0, remaining);
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        appendUTF8(result, locale.groupingSeparators.front());
        result += *group;
    }
    return result;
}

}  // namespace

std::string Result::formatted(const NumberLocale& locale) const {
    const Decimal shown = total.rounded(2);
    std::string text = currency.value_or("");
    if (shown.isNegative()) text += '-';
    text += grouped(shown.integerDigits(), locale);
    if (!total.isWhole()) {
        appendUTF8(text, locale.decimalSeparator);
        text += shown.fractionDigits(2);
    }
    return text;
}

std::optional<Result> sum(std::string_view text, const NumberLocale& locale) {
    const auto tokens = words(text, locale);
    Decimal total;
    int count = 0;
    std::bitset<currencySymbols.size()> currencies;
    for (const auto token : tokens) {
        const auto parsed = number(token, locale);
        if (!parsed) continue;
        total += parsed->value;
        ++count;
        if (parsed->currency) currencies.set(*parsed->currency);
    }
    if (count < 2) return std::nullopt;
    if (0.6 * static_cast<double>(tokens.size()) > static_cast<double>(count)) return std::nullopt;
    std::optional<std::string> currency;
    if (currencies.count() == 1)
        for (std::size_t index = 0; index < currencySymbols.size(); ++index)
            if (currencies.test(index)) currency = std::string(currencySymbols[index]);
    return Result{total, count, std::move(currency)};
}

}  // namespace pellory::NumberSum
