#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformKitLinux/x11/Layout.h"

using namespace pellory::platform;
using namespace pellory::platform::x11;

namespace {

// Answers recorded from RandR (monitors) and the window manager (work areas) on desktops with
// one and two monitors, and the screens they make.
TEST(X11Layout, MonitorsAndWorkAreasBecomeScreensInScreenSpace) {
    struct Case {
        std::string name;
        std::vector<Monitor> monitors;
        WorkAreas areas;
        std::vector<ScreenInfo> screens;
    };
    const Box root{0, 0, 3200, 2104};
    const std::vector<Case> cases{
        {"one monitor, panels at the top and bottom",
         {{7, true, {0, 0, 1280, 800}}},
         {Box{0, 24, 1280, 736}, {}},
         {{7, {{0, 0}, {1280, 800}}, {{0, 40}, {1280, 736}}}}},
        {"one monitor, no work area published",
         {{7, true, {0, 0, 1280, 800}}},
         {},
         {{7, {{0, 0}, {1280, 800}}, {{0, 0}, {1280, 800}}}}},
        {"side by side, one work area over both cut to each monitor",
         {{1, true, {0, 0, 1920, 1080}}, {2, false, {1920, 0, 1280, 1024}}},
         {Box{0, 0, 3200, 1040}, {}},
         {{1, {{0, 0}, {1920, 1080}}, {{0, 40}, {1920, 1040}}},
          {2, {{1920, 56}, {1280, 1024}}, {{1920, 56}, {1280, 1024}}}}},
        {"side by side, per-monitor work areas in another order",
         {{1, true, {0, 0, 1920, 1080}}, {2, false, {1920, 0, 1280, 1024}}},
         {Box{0, 0, 3200, 1040}, {{1920, 30, 1280, 994}, {0, 0, 1920, 1040}}},
         {{1, {{0, 0}, {1920, 1080}}, {{0, 40}, {1920, 1040}}},
          {2, {{1920, 56}, {1280, 1024}}, {{1920, 56}, {1280, 994}}}}},
        {"primary on the right comes first and is the origin",
         {{2, false, {0, 0, 1280, 1024}}, {1, true, {1280, 0, 1920, 1080}}},
         {},
         {{1, {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}},
          {2, {{-1280, 56}, {1280, 1024}}, {{-1280, 56}, {1280, 1024}}}}},
        {"stacked, the primary below: the other is above, y up",
         {{2, false, {0, 0, 1280, 1024}}, {1, true, {0, 1024, 1920, 1080}}},
         {Box{0, 0, 1920, 2064}, {}},
         {{1, {{0, 0}, {1920, 1080}}, {{0, 40}, {1920, 1040}}},
          {2, {{0, 1080}, {1280, 1024}}, {{0, 1080}, {1280, 1024}}}}},
        {"no primary: the server's first monitor stands in",
         {{5, false, {0, 0, 1024, 768}}, {6, false, {1024, 0, 1024, 768}}},
         {},
         {{5, {{0, 0}, {1024, 768}}, {{0, 0}, {1024, 768}}}, {6, {{1024, 0}, {1024, 768}}, {{1024, 0}, {1024, 768}}}}},
        {"a work area beside a monitor leaves the monitor whole",
         {{1, true, {0, 0, 1024, 768}}, {2, false, {1024, 0, 1024, 768}}},
         {Box{0, 0, 1024, 700}, {}},
         {{1, {{0, 0}, {1024, 768}}, {{0, 68}, {1024, 700}}}, {2, {{1024, 0}, {1024, 768}}, {{1024, 0}, {1024, 768}}}}},
        {"no monitors reported: the root window is the one screen",
         {},
         {Box{0, 0, 3200, 2064}, {}},
         {{0, {{0, 0}, {3200, 2104}}, {{0, 40}, {3200, 2064}}}}},
        {"an empty monitor is left out",
         {{1, true, {0, 0, 1024, 768}}, {2, false, {1024, 0, 0, 0}}},
         {},
         {{1, {{0, 0}, {1024, 768}}, {{0, 0}, {1024, 768}}}}},
    };
    for (const auto& [name, monitors, areas, screens] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(screensFrom(monitors, areas, root), screens);
    }
}

TEST(X11Layout, AccessibilitySpaceStartsAtThePrimaryMonitorsTopLeft) {
    struct Case {
        Box primary;
        RootPoint root;
        Point accessibility;
    };
    const std::vector<Case> cases{
        {{0, 0, 1280, 800}, {100, 50}, {100, 50}},
        {{1280, 0, 1920, 1080}, {0, 10}, {-1280, 10}},
        {{1280, 0, 1920, 1080}, {1300, 1100}, {20, 1100}},
        {{0, 1024, 1920, 1080}, {10, 0}, {10, -1024}},
    };
    for (const auto& [primary, root, accessibility] : cases) {
        EXPECT_EQ(toAccessibility(root.x, root.y, primary), accessibility);
        EXPECT_EQ(fromAccessibility(accessibility, primary), root);
    }
    // Points between pixels go to the nearest one.
    EXPECT_EQ(fromAccessibility({10.4, 19.6}, {100, 0, 800, 600}), (RootPoint{110, 20}));
    EXPECT_EQ(fromAccessibility({-10.6, -0.4}, {0, 0, 800, 600}), (RootPoint{-11, 0}));
}

TEST(X11Layout, IntersectionOfBoxes) {
    EXPECT_EQ(intersection({0, 0, 100, 100}, {50, 60, 100, 100}), (Box{50, 60, 50, 40}));
    EXPECT_EQ(intersection({0, 0, 100, 100}, {100, 0, 10, 10}), Box{});
    EXPECT_EQ(intersection({0, 0, 100, 100}, {-10, -10, 300, 300}), (Box{0, 0, 100, 100}));
}

}  // namespace
