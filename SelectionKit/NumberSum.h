#pragma once
// The sum of the numbers in a selected text, for the selection bar's Sum button: a column or row
// of amounts, with currency symbols, grouping in the English or the continental style, accounting
// negatives in parentheses and k/m/b abbreviations. A text that is mostly words gives no sum.
#include <optional>
#include <string>
#include <string_view>

#include "SelectionKit/Decimal.h"
#include "SelectionKit/NumberLocale.h"

namespace pellory {

namespace NumberSum {

struct Result {
    Decimal total;
    // How many numbers were added.
    int count = 0;
    // The one currency symbol the numbers share, when exactly one appears.
    std::optional<std::string> currency;

    // The total in the locale's forms, two fraction digits unless it is whole, the currency in front:
    // "1,234", "€1.234,50".
    std::string formatted(const NumberLocale& locale) const;

    bool operator==(const Result&) const = default;
};

// None when fewer than two numbers are found or they are under 60 percent of the words. The
// locale decides the forms that are ambiguous ("1,234" is 1234 in English and 1.234 in German).
std::optional<Result> sum(std::string_view text, const NumberLocale& locale);

}  // namespace NumberSum

}  // namespace pellory
