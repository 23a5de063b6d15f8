#include <gtest/gtest.h>

#include <set>

#include "CoreKit/settings/MenuBarLayout.h"

namespace pellory {
namespace {

std::vector<MenuBarItem> defaultWith(std::vector<MenuBarItem> front) { return MenuBarLayout::normalized(front); }

TEST(MenuBarSection, TableAndNames) {
    ASSERT_EQ(allMenuBarSections.size(), 11u);
    std::set<std::string_view> names;
    for (auto section : allMenuBarSections) {
        names.insert(rawValue(section));
        EXPECT_EQ(sectionNamed(rawValue(section)), section);
        EXPECT_FALSE(displayName(section).empty());
        EXPECT_FALSE(detail(section).empty());
        EXPECT_FALSE(systemImage(section).empty());
    }
    EXPECT_EQ(names.size(), 11u);
    EXPECT_EQ(rawValue(MenuBarSection::masterToggle), "masterToggle");
    EXPECT_EQ(displayName(MenuBarSection::masterToggle), "Enable switch");
    EXPECT_EQ(systemImage(MenuBarSection::windowSnapping), "rectangle.split.2x1");
    EXPECT_EQ(detail(MenuBarSection::fans), "Fan speeds, the hottest reading from the chip, and Boost");
    EXPECT_EQ(displayName(MenuBarSection::system), "Memory, disk and power");
    EXPECT_EQ(systemImage(MenuBarSection::vault), "lock.shield");
    EXPECT_EQ(sectionNamed("Vault"), std::nullopt);
    EXPECT_EQ(sectionNamed(""), std::nullopt);
    EXPECT_EQ((MenuBarItem{MenuBarSection::keepAwake, false}.id()), "keepAwake");
}

TEST(MenuBarLayout, DefaultIsEverySectionInCaseOrderShown) {
    const auto layout = MenuBarLayout::default_();
    ASSERT_EQ(layout.size(), 11u);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(layout[i].section, allMenuBarSections[i]);
        EXPECT_TRUE(layout[i].isEnabled);
    }
    EXPECT_EQ(MenuBarLayout::normalized(layout), layout);
}

TEST(MenuBarLayout, NormalizedKeepsFirstOfEachThenAppendsMissingShown) {
    const auto layout = MenuBarLayout::normalized({{MenuBarSection::vault, false},
                                                   {MenuBarSection::clipboard, false},
                                                   {MenuBarSection::clipboard, true},
                                                   {MenuBarSection::vault, true}});
    ASSERT_EQ(layout.size(), 11u);
    EXPECT_EQ(layout[0], (MenuBarItem{MenuBarSection::vault, false}));
    EXPECT_EQ(layout[1], (MenuBarItem{MenuBarSection::clipboard, false}));
    std::vector<MenuBarSection> rest;
    for (std::size_t i = 2; i < layout.size(); ++i) {
        EXPECT_TRUE(layout[i].isEnabled);
        rest.push_back(layout[i].section);
    }
    std::vector<MenuBarSection> expected;
    for (auto section : allMenuBarSections)
        if (section != MenuBarSection::vault && section != MenuBarSection::clipboard) expected.push_back(section);
    EXPECT_EQ(rest, expected);
}

TEST(MenuBarLayout, DecodeReadableForms) {
    struct Case {
        const char* json;
        std::vector<MenuBarItem> expected;
    };
    const Case cases[] = {
        {"[]", MenuBarLayout::default_()},
        {R"([{"section":"vault","isEnabled":false}])", defaultWith({{MenuBarSection::vault, false}})},
        // A later duplicate is dropped with its flag.
        {R"([{"section":"clipboard","isEnabled":false},{"section":"fans","isEnabled":false},
             {"section":"clipboard","isEnabled":true}])",
         defaultWith({{MenuBarSection::clipboard, false}, {MenuBarSection::fans, false}})},
        // A section of a newer build and a differently cased name are dropped; extra keys ignored.
        {R"([{"section":"teleporter","isEnabled":false},{"section":"Pomodoro","isEnabled":false},
             {"section":"pomodoro","isEnabled":false,"colour":"red"}])",
         defaultWith({{MenuBarSection::pomodoro, false}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MenuBarLayout::decode(c.json), c.expected);
    }
}

TEST(MenuBarLayout, DecodeUnreadableIsAbsent) {
    for (const char* json :
         {"", "not json", "{}", R"({"section":"vault","isEnabled":true})", R"([{"section":"vault"}])",
          R"([{"isEnabled":true}])", R"([{"section":"vault","isEnabled":1}])", R"([{"section":7,"isEnabled":true}])",
          R"(["vault"])", "[{\"section\":\"vault\",\"isEnabled\":true}"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(MenuBarLayout::decode(json), std::nullopt);
    }
}

TEST(MenuBarLayout, EncodeIsCompactSectionThenIsEnabledAndRoundTrips) {
    const auto layout = defaultWith({{MenuBarSection::notepad, false}});
    const auto text = MenuBarLayout::encode(layout);
    EXPECT_TRUE(
        text.starts_with(R"([{"section":"notepad","isEnabled":false},{"section":"masterToggle","isEnabled":true},)"))
        << text;
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(MenuBarLayout::decode(text), layout);
}

}  // namespace
}  // namespace pellory
