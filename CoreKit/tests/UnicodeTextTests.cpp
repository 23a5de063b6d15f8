#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CoreKit/foundation/UnicodeText.h"

namespace pellory {
namespace {

TEST(UnicodeText, CountsUserPerceivedCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"carriage return and line feed are one", "a\r\nb", 3},
        {"lone carriage return", "a\rb", 3},
        {"precomposed accent", "caf\u00e9", 4},
        {"combining accent", "cafe\u0301", 4},
        {"flag", "\U0001F1EB\U0001F1F7", 1},
        {"family emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"ill-formed byte counts once",
         "a\xff"
         "b",
         3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::characterCount(c.text), c.count) << c.name;
        // Counting up to a limit gives the count, or one past the limit for a longer text.
        for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{100}})
            EXPECT_EQ(text::characterCountUpTo(c.text, limit), std::min(c.count, limit + 1)) << c.name << " " << limit;
    }
}

TEST(UnicodeText, PrefixesStopAtCharacterBoundaries) {
    EXPECT_EQ(text::characterPrefix("cafe\u0301s", 4), "cafe\u0301");
    EXPECT_EQ(text::characterPrefix("a\r\nb", 2), "a\r\n");
    EXPECT_EQ(text::characterPrefix("abc", 10), "abc");
    EXPECT_EQ(text::characterPrefix("abc", 0), "");
}

TEST(UnicodeText, CountsWordsBetweenAnySeparator) {
    EXPECT_EQ(text::wordCount(""), 0u);
    EXPECT_EQ(text::wordCount("   "), 0u);
    EXPECT_EQ(text::wordCount("one  two\nthree"), 3u);
    EXPECT_EQ(text::wordCount("a\u2028b\u2029c\u0085d\vE\fF\rG"), 7u);
    EXPECT_EQ(text::wordCount("caf\u00e9\u00a0au\u3000lait"), 3u);
}

TEST(UnicodeText, CanonicalFormsMatchExactlyForEquivalentTexts) {
    EXPECT_EQ(text::canonicalForm("caf\u00e9"), text::canonicalForm("cafe\u0301"));
    EXPECT_NE(text::canonicalForm("cafe"), text::canonicalForm("caf\u00e9"));
    // Compatibility forms are not canonical equivalents.
    EXPECT_NE(text::canonicalForm("\uFB01"), text::canonicalForm("fi"));
}

TEST(UnicodeText, MatchingKeysIgnoreCaseAndDiacritics) {
    struct Case {
        std::string haystack;
        std::string needle;
        bool found;
    };
    const Case cases[] = {
        {"Caf\u00e9 au lait", "cafe", true},      {"CAFE\u0301", "caf\u00e9", true}, {"Stra\u00dfe", "STRASSE", true},
        {"\u00c5ngstr\u00f6m", "angstrom", true}, {"Hello", "help", false},          {"na\u00efve", "NAIVE", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::matchingKey(c.haystack).find(text::matchingKey(c.needle)) != std::string::npos, c.found)
            << c.haystack << " / " << c.needle;
}

}  // namespace
}  // namespace pellory
