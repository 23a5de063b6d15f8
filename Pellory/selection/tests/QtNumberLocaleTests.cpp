#include "Pellory/selection/QtNumberLocale.h"

#include <gtest/gtest.h>

namespace pellory::selection {
namespace {

TEST(QtNumberLocale, ReadsTheSeparatorsAndGroupSizesOfTheLocale) {
    struct Case {
        const char* name;
        char32_t decimal;
        char32_t group;
        int primary;
        int secondary;
    };
    const Case cases[] = {
        {"en_US", U'.', U',', 3, 3},
        {"de_DE", U',', U'.', 3, 3},
        {"hi_IN", U'.', U',', 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto forms = numberLocale(QLocale(QString::fromLatin1(c.name)));
        EXPECT_EQ(forms.decimalSeparator, c.decimal);
        ASSERT_FALSE(forms.groupingSeparators.empty());
        EXPECT_EQ(forms.groupingSeparators.front(), c.group);
        EXPECT_EQ(forms.primaryGroupingSize, c.primary);
        EXPECT_EQ(forms.secondaryGroupingSize, c.secondary);
    }
    // A space of either width groups a French number.
    const auto french = numberLocale(QLocale(QLocale::French, QLocale::France));
    EXPECT_TRUE(french.groupsWith(U'\u202f'));
    EXPECT_TRUE(french.groupsWith(U'\u00a0'));
}

}  // namespace
}  // namespace pellory::selection
