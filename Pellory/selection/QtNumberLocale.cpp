#include "Pellory/selection/QtNumberLocale.h"

#include <QStringList>
#include <algorithm>

namespace pellory::selection {

namespace {

char32_t firstCharacter(const QString& text, char32_t fallback) {
    const auto code = text.toUcs4();
    return code.isEmpty() ? fallback : static_cast<char32_t>(code.front());
}

}  // namespace

NumberLocale numberLocale(const QLocale& locale) {
    NumberLocale forms;
    forms.decimalSeparator = firstCharacter(locale.decimalPoint(), U'.') == U',' ? U',' : U'.';
    const char32_t group = firstCharacter(locale.groupSeparator(), forms.decimalSeparator == U',' ? U'.' : U',');
    forms.groupingSeparators = {group};
    // People type the plain forms of the spaces and apostrophes their locale groups with.
    if (group == U'\u202f' || group == U'\u00a0') {
        forms.groupingSeparators = {group, group == U'\u202f' ? U'\u00a0' : U'\u202f'};
    } else if (group == U'\u2019') {
        forms.groupingSeparators.push_back(U'\'');
    }
    // Qt keeps the group sizes to itself: read them off a written number ("12,34,56,789").
    const auto groups = locale.toString(qlonglong(123456789012)).split(locale.groupSeparator());
    if (groups.size() >= 2) forms.primaryGroupingSize = static_cast<int>(groups.back().size());
    if (groups.size() >= 3)
        forms.secondaryGroupingSize = static_cast<int>(groups[groups.size() - 2].size());
    else
        forms.secondaryGroupingSize = forms.primaryGroupingSize;
    forms.primaryGroupingSize = std::clamp(forms.primaryGroupingSize, 1, 9);
    forms.secondaryGroupingSize = std::clamp(forms.secondaryGroupingSize, 1, 9);
    return forms;
}

}  // namespace pellory::selection
