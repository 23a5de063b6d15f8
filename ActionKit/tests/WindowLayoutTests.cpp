#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ActionKit/ScreenSnapshot.h"
#include "ActionKit/WindowLayout.h"
#include "PlatformKit/sim/SimWorld.h"

using namespace pellory;

namespace {

Rect rect(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }

TEST(WindowLayoutTest, LayoutsFillTheirShareOfTheVisibleFrame) {
    // Off the origin, so minX/minY mistakes show; 1200 wide so thirds are whole.
    const Rect v = rect(100, 50, 1200, 900);
    struct Case {
        WindowCommand command;
        std::optional<Rect> expected;
    };
    const std::vector<Case> cases{
        {WindowCommand::leftHalf, rect(100, 50, 600, 900)},
        {WindowCommand::rightHalf, rect(700, 50, 600, 900)},
        {WindowCommand::topHalf, rect(100, 500, 1200, 450)},
        {WindowCommand::bottomHalf, rect(100, 50, 1200, 450)},
        {WindowCommand::leftThird, rect(100, 50, 400, 900)},
        {WindowCommand::centerThird, rect(500, 50, 400, 900)},
        {WindowCommand::rightThird, rect(900, 50, 400, 900)},
        {WindowCommand::leftTwoThirds, rect(100, 50, 800, 900)},
        {WindowCommand::rightTwoThirds, rect(500, 50, 800, 900)},
        {WindowCommand::topLeftQuarter, rect(100, 500, 600, 450)},
        {WindowCommand::topRightQuarter, rect(700, 500, 600, 450)},
        {WindowCommand::bottomLeftQuarter, rect(100, 50, 600, 450)},
        {WindowCommand::bottomRightQuarter, rect(700, 50, 600, 450)},
        {WindowCommand::maximize, v},
        {WindowCommand::center, rect(400, 300, 600, 400)},
        {WindowCommand::nextDisplay, std::nullopt},
        {WindowCommand::previousDisplay, std::nullopt},
        {WindowCommand::restore, std::nullopt},
    };
    ASSERT_EQ(cases.size(), allWindowCommands.size());
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(WindowLayout::frame(command, v, Size{600, 400}), expected) << name(command);
}

TEST(WindowLayoutTest, ThirdsAreNotRounded) {
    const Rect v = rect(0, 0, 1000, 600);
    auto third = *WindowLayout::frame(WindowCommand::rightThird, v, {});
    EXPECT_DOUBLE_EQ(third.origin.x, 1000 - 1000.0 / 3);
    EXPECT_DOUBLE_EQ(third.size.width, 1000.0 / 3);
}

TEST(WindowLayoutTest, CenterKeepsASmallerWindowAndShrinksALargerOneToFit) {
    const Rect v = rect(0, 0, 1440, 875);
    EXPECT_EQ(WindowLayout::frame(WindowCommand::center, v, Size{400, 300}), rect(520, 287.5, 400, 300));
    EXPECT_EQ(WindowLayout::frame(WindowCommand::center, v, Size{2000, 300}), rect(0, 287.5, 1440, 300));
    EXPECT_EQ(WindowLayout::frame(WindowCommand::center, v, Size{400, 1000}), rect(520, 0, 400, 875));
}

TEST(WindowLayoutTest, ScreenContainingPicksTheLargestOverlapAndTheEarlierOnATie) {
    const std::vector<Rect> screens{rect(0, 0, 1000, 800), rect(1000, 0, 1000, 800), rect(-500, 800, 500, 500)};
    struct Case {
        Rect window;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases{
        {rect(100, 100, 200, 200), 0},
        {rect(900, 100, 300, 200), 1},   // more of it on the second
        {rect(900, 100, 200, 200), 0},   // equal halves: the earlier screen
        {rect(-150, 700, 200, 250), 2},  // across a corner, most on the third
        {rect(3000, 3000, 10, 10), std::nullopt},
        {rect(2000, 0, 100, 100), std::nullopt},  // touching an edge is no overlap
        {rect(10, 10, 0, 100), std::nullopt},     // no area
    };
    for (const auto& [window, expected] : cases)
        EXPECT_EQ(WindowLayout::screen(window, screens), expected) << window.origin.x << "," << window.origin.y;
    EXPECT_EQ(WindowLayout::screen(rect(0, 0, 10, 10), {}), std::nullopt);
}

TEST(WindowLayoutTest, ConversionFlipsAboutThePrimaryHeightBothWays) {
    const Rect accessibility = rect(100, 100, 800, 600);
    const Rect screen = WindowLayout::cocoaFrame(accessibility, 900);
    EXPECT_EQ(screen, rect(100, 200, 800, 600));
    EXPECT_EQ(WindowLayout::accessibilityFrame(screen, 900), accessibility);
    // A screen above the primary display has negative accessibility y.
    EXPECT_EQ(WindowLayout::accessibilityFrame(rect(0, 1000, 100, 100), 900), rect(0, -200, 100, 100));
    EXPECT_EQ(WindowLayout::cocoaFrame(rect(5, 5, 10, 10), 0), rect(5, -15, 10, 10));
}

TEST(WindowLayoutTest, SnapshotAndPrimaryHeightComeFromTheScreenList) {
    platform::SimWorld world;
    auto installed = world.installAll();
    EXPECT_EQ(WindowLayout::primaryDisplayHeight(), 0);
    EXPECT_EQ(ScreenSnapshot::current(), ScreenSnapshot{});

    world.addScreen({{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}});
    world.addScreen({{1440, -180}, {2560, 1440}}, {{1440, -180}, {2560, 1415}});
    EXPECT_EQ(WindowLayout::primaryDisplayHeight(), 900);
    EXPECT_EQ(ScreenSnapshot::current(), (ScreenSnapshot{{rect(0, 0, 1440, 875), rect(1440, -180, 2560, 1415)}, 900}));
}

}  // namespace
