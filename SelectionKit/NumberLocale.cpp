#include "SelectionKit/NumberLocale.h"

#include <algorithm>

namespace pellory {

bool NumberLocale::groupsWith(char32_t separator) const {
    return std::ranges::find(groupingSeparators, separator) != groupingSeparators.end();
}

}  // namespace pellory
