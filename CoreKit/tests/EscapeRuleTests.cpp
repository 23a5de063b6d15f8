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

// y grows upwards: a top panel takes the frame's top, a bottom one its bottom.
TEST(ToastPlacement, ThePanelOpensOffTheTraysEdgeBesideTheIcon) {
    const Rect screen{{0, 0}, {1440, 900}};
    const Size panel{300, 100};
    struct Case {
        const char* name;
        std::optional<Rect> anchor;
        Rect visible;
        Point expected;
    };
    const Rect topBar{{0, 0}, {1440, 875}}, bottomBar{{0, 32}, {1440, 868}}, leftBar{{48, 0}, {1392, 900}},
        rightBar{{0, 0}, {1392, 900}};
    const Case cases[] = {
        {"top: centred under the icon", Rect{{600, 875}, {40, 25}}, topBar, {470, 767}},
        {"top: pushed left near the right edge", Rect{{1400, 875}, {30, 25}}, topBar, {1132, 767}},
        {"top: pushed right near the left edge", Rect{{0, 875}, {20, 25}}, topBar, {8, 767}},
        {"bottom: centred over the icon", Rect{{1300, 0}, {32, 32}}, bottomBar, {1132, 40}},
        {"left: beside the icon", Rect{{0, 40}, {48, 48}}, leftBar, {56, 14}},
        {"right: beside the icon, centred on it", Rect{{1392, 400}, {48, 48}}, rightBar, {1084, 374}},
        {"no icon, a top panel: the top right", std::nullopt, topBar, {1132, 767}},
        {"no icon, a bottom panel: the bottom right", std::nullopt, bottomBar, {1132, 40}},
        {"no icon, a left panel: its bottom end", std::nullopt, leftBar, {56, 8}},
        {"no icon, no panel: the top right", std::nullopt, screen, {1132, 792}},
        {"too wide: starts at the left margin", Rect{{600, 875}, {40, 25}}, Rect{{100, 0}, {200, 875}}, {108, 767}},
        // Panels that reserve no room: the work area is the whole screen, the icon still bounds it.
        {"top, no room reserved", Rect{{600, 875}, {40, 25}}, screen, {470, 767}},
        {"bottom, no room reserved", Rect{{1300, 0}, {32, 32}}, screen, {1132, 40}},
        {"left, no room reserved", Rect{{0, 40}, {48, 48}}, screen, {56, 14}},
        {"right, no room reserved", Rect{{1392, 400}, {48, 48}}, screen, {1084, 374}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToastPlacement::origin(panel, c.anchor, c.visible, screen), c.expected);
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
