#pragma once
// How a locale writes numbers: its decimal mark and its grouping. The sum reads ambiguous forms
// ("1,234", "1.500") by these rules and writes its total with them; the caller passes the user's
// locale, so nothing here reads the process's global locale.
#include <string>
#include <vector>

namespace pellory {

struct NumberLocale {
    // "." or ",".
    char32_t decimalSeparator = U'.';
    // The separators the locale groups digits with; the first is the one written. A separator that
    // is white space (a no-break space) joins the groups of one number across it.
    std::vector<char32_t> groupingSeparators{U','};
    // Digits in the group next to the decimal mark, and in every group before it (2 in India).
    int primaryGroupingSize = 3;
    int secondaryGroupingSize = 3;

    bool groupsWith(char32_t separator) const;

    bool operator==(const NumberLocale&) const = default;
};

}  // namespace pellory
