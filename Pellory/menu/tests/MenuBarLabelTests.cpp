#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <optional>
#include <string>

#include "Pellory/menu/MenuBarLabel.h"
#include "PlatformKit/testing/SimPlatform.h"

using namespace pellory;
using Icon = MenuBarLabelModel::Icon;

namespace {

int maximumAlpha(const QImage& image) {
    int alpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) alpha = std::max(alpha, qAlpha(image.pixel(x, y)));
    return alpha;
}

TEST(MenuBarLabelModel, TheIconFollowsTheStyleAndFillsWhileKeepAwakeRuns) {
    const struct {
        MenuBarIconStyle style;
        bool awake;
        Icon icon;
        std::string symbol;
    } cases[] = {
        {MenuBarIconStyle::pellory, false, Icon::glyph, ""},
        {MenuBarIconStyle::pellory, true, Icon::glyph, ""},
        {MenuBarIconStyle::gestures, false, Icon::symbol, "cursorarrow.motionlines"},
        {MenuBarIconStyle::gestures, true, Icon::symbol, "cursorarrow.motionlines.fill"},
        {MenuBarIconStyle::command, false, Icon::symbol, "command"},
        {MenuBarIconStyle::command, true, Icon::symbol, "command.fill"},
    };
    for (const auto& c : cases) {
        const MenuBarLabelModel label = MenuBarLabel::model({.style = c.style, .isAwake = c.awake});
        EXPECT_EQ(label.icon, c.icon) << name(c.style);
        EXPECT_EQ(label.symbolName, c.symbol) << name(c.style);
        EXPECT_EQ(label.filled, c.awake) << name(c.style);
    }
}

TEST(MenuBarLabelModel, TheMasterSwitchOffDimsTheWholeLabel) {
    EXPECT_EQ(MenuBarLabel::model({.isEnabled = true}).opacity, 1.0);
    EXPECT_EQ(MenuBarLabel::model({.isEnabled = false}).opacity, 0.45);
}

TEST(MenuBarLabelModel, TheFocusTimerWinsOverAKeepAwakeSession) {
    platform::testing::SimPlatform sim;
    sim.bundle().info["CFBundleName"] = "Pellory";
    const struct {
        std::optional<std::string> focus, awake, shown;
    } cases[] = {
        {"24:59", "1:59:59", "24:59"},
        {std::nullopt, "59:30", "59:30"},  // a paused focus timer has nothing of its own
        {"0:05", std::nullopt, "0:05"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const MenuBarLabelModel label = MenuBarLabel::model({.focusTimer = c.focus, .awakeRemaining = c.awake});
        EXPECT_EQ(label.timerText, c.shown);
        EXPECT_EQ(label.toolTip, c.shown ? "Pellory\n" + *c.shown : "Pellory");
    }
}

TEST(MenuBarLabelDrawing, TextWidensTheIconAndDimmingReachesEveryPixel) {
    const QColor ink(Qt::black);
    const int height = 22;
    const QImage plain = MenuBarLabel::render(MenuBarLabel::model({}), height, ink);
    const QImage timed = MenuBarLabel::render(MenuBarLabel::model({.focusTimer = "24:59"}), height, ink);
    EXPECT_EQ(plain.height(), height);
    EXPECT_EQ(timed.height(), height);
    EXPECT_GT(timed.width(), plain.width() + height);

    const QImage dimmed =
        MenuBarLabel::render(MenuBarLabel::model({.isEnabled = false, .focusTimer = "24:59"}), height, ink);
    EXPECT_EQ(dimmed.size(), timed.size());
    EXPECT_GT(maximumAlpha(timed), 200);
    EXPECT_GT(maximumAlpha(dimmed), 0);
    EXPECT_LE(maximumAlpha(dimmed), 116);
}

}  // namespace
