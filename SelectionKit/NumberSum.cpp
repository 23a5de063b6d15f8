#include "SelectionKit/NumberSum.h"

#include <array>
#include <set>
#include <vector>

#include "CoreKit/selection/Trimming.h"

namespace pellory::NumberSum {

namespace {

constexpr std::array<std::string_view, 7> currencySymbols{"$",      "\u00a3", "\u20ac", "\u00a5",
                                                          "\u20ba", "\u20b9", "\u20bd"};
constexpr std::string_view minusSign = "\u2212";

struct Token {
    Decimal value;
    std::optional<std::string> currency;
};

bool isDigit(char32_t scalar) { return scalar >= U'0' && scalar <= U'9'; }
bool isDigitByte(std::string_view text, std::size_t offset) {
    return offset < text.size() && text[offset] >= '0' && text[offset] <= '9';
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
        const text::Scalar scalar = text::scalarAt(text, offset);
        const bool separates = (text::isWhitespace(scalar.value) || text::isNewline(scalar.value)) &&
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

std::optional<std::string_view> currencyAtFront(std::string_view text) {
    for (const auto symbol : currencySymbols)
        if (text.starts_with(symbol)) return symbol;
    return std::nullopt;
}

std::optional<std::string_view> currencyAtBack(std::string_view text) {
    for (const auto symbol : currencySymbols)
        if (text.ends_with(symbol)) return symbol;
    return std::nullopt;
}

bool groupsAreValid(const std::vector<std::u32string>& groups, int first, int middle, int last) {
    if (groups.front().empty() || static_cast<int>(groups.front().size()) > first || groups.front()[0] == U'0')
        return false;
    for (std::size_t index = 1; index < groups.size(); ++index) {
        const int wanted = index + 1 == groups.size() ? last : middle;
        if (static_cast<int>(groups[index].size()) != wanted) return false;
    }
    return true;
}

// Digits with separators → plain digits with at most a "." as the decimal point, or none when the
// grouping is malformed. A mark that cannot be grouping (one of its kind after another kind, or not
// followed by a group of three) is the decimal mark; a lone mark before three digits is read by the
// locale's rule, except after a leading zero, which no grouping writes.
std::optional<std::string> normaliseSeparators(std::string_view token, const NumberLocale& locale) {
    std::u32string scalars;
    for (std::size_t offset = 0; offset < token.size();) {
        const text::Scalar scalar = text::scalarAt(token, offset);
        scalars += scalar.value;
        offset += scalar.length;
    }
    std::vector<std::size_t> separators;
    for (std::size_t index = 0; index < scalars.size(); ++index)
        if (!isDigit(scalars[index])) separators.push_back(index);
    if (separators.empty()) return std::string(token);

    const std::size_t last = separators.back();
    const char32_t mark = scalars[last];
    std::size_t sameMarks = 0;
    for (const std::size_t index : separators) sameMarks += scalars[index] == mark ? 1 : 0;

    bool isDecimalMark = false;
    if ((mark == U',' || mark == U'.') && sameMarks == 1) {
        const std::size_t integerLength = last;
        if (separators.size() > 1 || scalars.size() - last - 1 != 3 || integerLength == 0 || integerLength > 3 ||
            scalars[0] == U'0')
            isDecimalMark = true;
        else
            isDecimalMark = mark == locale.decimalSeparator;
    }

    const std::size_t integerEnd = isDecimalMark ? last : scalars.size();
    std::vector<std::u32string> groups(1);
    char32_t groupingMark = 0;
    for (std::size_t index = 0; index < integerEnd; ++index) {
        const char32_t scalar = scalars[index];
        if (isDigit(scalar)) {
            groups.back() += scalar;
            continue;
        }
        if (groupingMark != 0 && scalar != groupingMark) return std::nullopt;
        groupingMark = scalar;
        groups.emplace_back();
    }
    if (groups.size() > 1) {
        const bool byThrees = groupsAreValid(groups, 3, 3, 3);
        const bool byLocale = groupsAreValid(groups, locale.secondaryGroupingSize, locale.secondaryGroupingSize,
                                             locale.primaryGroupingSize);
        if (!byThrees && !byLocale) return std::nullopt;
    }

    std::string plain;
    for (const auto& group : groups)
        for (const char32_t digit : group) plain += static_cast<char>(digit);
    if (isDecimalMark) {
        plain += '.';
        for (std::size_t index = last + 1; index < scalars.size(); ++index) plain += static_cast<char>(scalars[index]);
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

    std::optional<std::string> currency;
    if (const auto symbol = currencyAtFront(text)) {
        currency = std::string(*symbol);
        text.remove_prefix(symbol->size());
    }
    if (const auto symbol = currencyAtBack(text)) {
        currency = std::string(*symbol);
        text.remove_suffix(symbol->size());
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
        const text::Scalar scalar = text::scalarAt(text, offset);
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
    return Token{value->scaledByPowerOfTen(power), std::move(currency)};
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
    std::set<std::string> currencies;
    for (const auto token : tokens) {
        auto parsed = number(token, locale);
        if (!parsed) continue;
        total += parsed->value;
        ++count;
        if (parsed->currency) currencies.insert(*parsed->currency);
    }
    if (count < 2) return std::nullopt;
    if (0.6 * static_cast<double>(tokens.size()) > static_cast<double>(count)) return std::nullopt;
    std::optional<std::string> currency;
    if (currencies.size() == 1) currency = *currencies.begin();
    return Result{total, count, std::move(currency)};
}

}  // namespace pellory::NumberSum
