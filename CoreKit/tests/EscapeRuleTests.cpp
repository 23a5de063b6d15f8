#include <gtest/gtest.h>

#include <limits>

#include "CoreKit/input/EscapeRule.h"
#include "CoreKit/logs/Measure.h"
#include "CoreKit/settings/ToastPlacement.h"

namespace pellory {
namespace {

EscapeRule::Context escapeIn(std::optional<std::string> window) {
    return {EscapeRule::escapeKeyCode, false, std::move(window), false, false, false};
}

TEST(EscapeRule, ClosesOnlyTheFourWindowsOnAPlainEscape) {
    for (const char* window : {"pellory-settings", "pellory-welcome", "pellory-notepad", "pellory-vault"}) {
        SCOPED_TRACE(window);
        EXPECT_TRUE(EscapeRule::shouldClose(escapeIn(window)));
    }
    for (std::optional<std::string> window :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"Pellory-Vault"},
          std::optional<std::string>{"pellory-answer"}}) {
        SCOPED_TRACE(window.value_or("(none)"));
        EXPECT_FALSE(EscapeRule::shouldClose(escapeIn(window)));
    }
}

TEST(EscapeRule, AnythingThatWantsTheKeyKeepsTheWindowOpen) {
    const std::vector<std::function<void(EscapeRule::Context&)>> changes{
        [](auto& c) { c.keyCode = 36; },         [](auto& c) { c.hasModifiers = true; },
        [](auto& c) { c.hasSheet = true; },      [](auto& c) { c.isRecordingShortcut = true; },
        [](auto& c) { c.hasMarkedText = true; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        auto context = escapeIn("pellory-vault");
        changes[i](context);
        EXPECT_FALSE(EscapeRule::shouldClose(context));
    }
}

TEST(ToastPlacement, Origins) {
    const Rect visible{{0, 0}, {1440, 875}};
    const Size panel{300, 100};
    struct Case {
        const char* name;
        std::optional<Rect> anchor;
        Rect frame;
        Size size;
        Point expected;
    };
    const Case cases[] = {
        {"centred under the icon", Rect{{600, 875}, {40, 22}}, visible, panel, {470, 767}},
        {"pushed left near the right edge", Rect{{1400, 875}, {30, 22}}, visible, panel, {1132, 767}},
        {"pushed right near the left edge", Rect{{0, 875}, {20, 22}}, visible, panel, {8, 767}},
        {"no anchor: against the right edge", std::nullopt, visible, panel, {1132, 767}},
        {"offset frame", std::nullopt, Rect{{-1000, 100}, {800, 600}}, panel, {-508, 592}},
        {"too wide: starts at the left margin",
         Rect{{600, 875}, {40, 22}},
         Rect{{100, 0}, {200, 400}},
         panel,
         {108, 292}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToastPlacement::origin(c.size, c.anchor, c.frame), c.expected);
    }
}

TEST(Measure, Describe) {
    const double infinity = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {0.5, "1"},
        {-0.5, "-1"},
        {2.5, "3"},
        {1.49, "1"},
        {-1234.6, "-1235"},
        {720, "720"},
        {1e6, "1000000"},
        {infinity, "unbounded"},
        {-infinity, "unbounded"},
        {std::numeric_limits<double>::quiet_NaN(), "unbounded"},
        {9.3e18, "unbounded"},
        {-9.3e18, "unbounded"},
        {-9223372036854775808.0, "-9223372036854775808"},
    };
    for (const auto& [length, expected] : cases) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Measure::describe(length), expected);
    }
    EXPECT_EQ(Measure::describe(Size{720, 480.4}), "720x480");
    EXPECT_EQ(Measure::describe(Size{-0.5, infinity}), "-1xunbounded");
}

}  // namespace
}  // namespace pellory
