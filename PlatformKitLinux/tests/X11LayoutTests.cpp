#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKitLinux/selection/LinuxSelectionAccessibility.h"
#include "PlatformKitLinux/x11/Layout.h"
#include "PlatformKitLinux/x11/Properties.h"
#include "PlatformKitLinux/x11/RandR.h"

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

// A GetMonitors answer as it comes over the wire: the header, then each monitor with its outputs.
struct RecordedMonitor {
    std::uint32_t name;
    bool primary;
    Box box;
    std::vector<std::uint32_t> outputs;
};

std::vector<std::uint8_t> getMonitorsAnswer(const std::vector<RecordedMonitor>& monitors) {
    std::vector<std::uint8_t> bytes(sizeof(xcb_randr_get_monitors_reply_t));
    xcb_randr_get_monitors_reply_t head{};
    head.response_type = 1;
    head.nMonitors = static_cast<std::uint32_t>(monitors.size());
    for (const auto& monitor : monitors) {
        xcb_randr_monitor_info_t info{};
        info.name = monitor.name;
        info.primary = monitor.primary;
        info.nOutput = static_cast<std::uint16_t>(monitor.outputs.size());
        info.x = static_cast<std::int16_t>(monitor.box.x);
        info.y = static_cast<std::int16_t>(monitor.box.y);
        info.width = static_cast<std::uint16_t>(monitor.box.width);
        info.height = static_cast<std::uint16_t>(monitor.box.height);
        const auto at = bytes.size();
        bytes.resize(at + sizeof info + 4 * monitor.outputs.size());
        std::memcpy(bytes.data() + at, &info, sizeof info);
        if (!monitor.outputs.empty())
            std::memcpy(bytes.data() + at + sizeof info, monitor.outputs.data(), 4 * monitor.outputs.size());
        head.nOutputs += info.nOutput;
    }
    head.length = static_cast<std::uint32_t>((bytes.size() - 32) / 4);
    std::memcpy(bytes.data(), &head, sizeof head);
    return bytes;
}

// Answers recorded from RandR as monitors came and went, and the origin input positions are
// measured from after each: the primary monitor's top-left corner.
TEST(X11RandR, ThePrimaryMonitorsOriginAfterEachAnswer) {
    struct Case {
        std::string name;
        std::vector<RecordedMonitor> monitors;
        std::vector<Monitor> read;
        RootPoint origin;
    };
    const Box root{0, 0, 3200, 1080};
    const std::vector<Case> cases{
        {"a laptop's panel alone", {{7, true, {0, 0, 1920, 1080}, {66}}}, {{7, true, {0, 0, 1920, 1080}}}, {0, 0}},
        {"a monitor plugged in on the left, made primary",
         {{8, false, {0, 0, 1280, 1024}, {67}}, {7, true, {1280, 0, 1920, 1080}, {66}}},
         {{8, false, {0, 0, 1280, 1024}}, {7, true, {1280, 0, 1920, 1080}}},
         {1280, 0}},
        {"the primary moved to the left one",
         {{8, true, {0, 0, 1280, 1024}, {67}}, {7, false, {1280, 0, 1920, 1080}, {66}}},
         {{8, true, {0, 0, 1280, 1024}}, {7, false, {1280, 0, 1920, 1080}}},
         {0, 0}},
        {"a tiled monitor of two outputs, below another",
         {{9, false, {0, 0, 1920, 1080}, {70}}, {8, true, {0, 1080, 3840, 2160}, {68, 69}}},
         {{9, false, {0, 0, 1920, 1080}}, {8, true, {0, 1080, 3840, 2160}}},
         {0, 1080}},
        {"no primary: the first stands in",
         {{5, false, {1024, 0, 1024, 768}, {}}, {6, false, {0, 0, 1024, 768}, {}}},
         {{5, false, {1024, 0, 1024, 768}}, {6, false, {0, 0, 1024, 768}}},
         {1024, 0}},
        {"every monitor gone: the root", {}, {}, {0, 0}},
    };
    for (const auto& [name, monitors, read, origin] : cases) {
        SCOPED_TRACE(name);
        const auto bytes = getMonitorsAnswer(monitors);
        const auto& reply = *reinterpret_cast<const xcb_randr_get_monitors_reply_t*>(bytes.data());
        EXPECT_EQ(monitorsOf(reply), read);
        EXPECT_EQ(primaryOrigin(&reply, root), origin);
    }
    EXPECT_EQ(primaryOrigin(nullptr, root), (RootPoint{0, 0}));
}

// A selection's extents and the pointer, as X and the accessibility bus give them on the root
// window, in accessibility space after each recorded answer: the bar then lands beside them on
// the monitor that holds them.
TEST(X11RandR, RootRectanglesInAccessibilitySpaceBeginAtThePrimaryMonitor) {
    struct Case {
        std::string name;
        std::vector<RecordedMonitor> monitors;
        Rect onRoot;
        Rect inAccessibility;
    };
    const Box root{0, 0, 3200, 1080};
    const std::vector<Case> cases{
        {"the primary at the origin",
         {{7, true, {0, 0, 1920, 1080}, {66}}},
         {{700, 300}, {80, 16}},
         {{700, 300}, {80, 16}}},
        {"a selection on the primary, right of another monitor",
         {{8, false, {0, 0, 1280, 1024}, {67}}, {7, true, {1280, 0, 1920, 1080}, {66}}},
         {{1980, 300}, {80, 16}},
         {{700, 300}, {80, 16}}},
        {"a selection on the monitor left of the primary",
         {{8, false, {0, 0, 1280, 1024}, {67}}, {7, true, {1280, 0, 1920, 1080}, {66}}},
         {{100, 200}, {80, 16}},
         {{-1180, 200}, {80, 16}}},
        {"the pointer on a primary below another monitor",
         {{9, false, {0, 0, 1920, 1080}, {70}}, {8, true, {0, 1080, 3840, 2160}, {68, 69}}},
         {{50, 1100}, {1, 1}},
         {{50, 20}, {1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = getMonitorsAnswer(c.monitors);
        const auto& reply = *reinterpret_cast<const xcb_randr_get_monitors_reply_t*>(bytes.data());
        EXPECT_EQ(LinuxSelectionAccessibility::fromRoot(c.onRoot, primaryOrigin(&reply, root)), c.inAccessibility);
    }
}

// Which notifications make the monitors be read again: a new screen size and a CRTC or output
// changing, not an output's properties or another extension's events.
TEST(X11RandR, NotificationsThatChangeTheMonitors) {
    constexpr std::uint8_t first = 89;
    struct Case {
        std::string name;
        std::uint8_t type;
        std::uint8_t subCode;
        std::uint8_t firstEvent;
        bool changes;
    };
    const std::vector<Case> cases{
        {"screen change", first + XCB_RANDR_SCREEN_CHANGE_NOTIFY, 0, first, true},
        {"screen change sent by a client", 0x80 | (first + XCB_RANDR_SCREEN_CHANGE_NOTIFY), 0, first, true},
        {"CRTC change", first + XCB_RANDR_NOTIFY, XCB_RANDR_NOTIFY_CRTC_CHANGE, first, true},
        {"output change", first + XCB_RANDR_NOTIFY, XCB_RANDR_NOTIFY_OUTPUT_CHANGE, first, true},
        {"output property", first + XCB_RANDR_NOTIFY, XCB_RANDR_NOTIFY_OUTPUT_PROPERTY, first, false},
        {"provider change", first + XCB_RANDR_NOTIFY, XCB_RANDR_NOTIFY_PROVIDER_CHANGE, first, false},
        {"a core event", XCB_PROPERTY_NOTIFY, 0, first, false},
        {"another extension's event", first + 2, 0, first, false},
        {"no RandR on the server", XCB_RANDR_SCREEN_CHANGE_NOTIFY, 0, 0, false},
    };
    for (const auto& [name, type, subCode, firstEvent, changes] : cases) {
        SCOPED_TRACE(name);
        xcb_generic_event_t event{};
        event.response_type = type;
        event.pad0 = subCode;
        EXPECT_EQ(monitorsMayHaveChanged(event, firstEvent), changes);
    }
}

}  // namespace

// Any client sets these properties: a value no process or screen could have reads as absent, so a
// pid of 0xFFFFFFFF never becomes -1 and a work area near INT_MAX never overflows the layout.
TEST(X11Properties, ValuesBeyondAProcessOrAScreenReadAsAbsent) {
    EXPECT_EQ(processOf(std::vector<std::uint32_t>{4321}), 4321);
    for (const auto& pid : {std::vector<std::uint32_t>{}, {0}, {0x80000000u}, {0xFFFFFFFFu}})
        EXPECT_EQ(processOf(pid), std::nullopt) << (pid.empty() ? 0 : pid.front());

    const std::vector<std::uint32_t> twoDesktops = {0, 32, 1920, 1048, 0x7FFFFFF0u, 0, 100, 100};
    EXPECT_EQ(workAreaOf(twoDesktops, 0), (Box{0, 32, 1920, 1048}));
    EXPECT_EQ(workAreaOf(twoDesktops, 1), std::nullopt);
    EXPECT_EQ(workAreaOf(twoDesktops, 2), std::nullopt);
    EXPECT_EQ(workAreasPerMonitorOf(twoDesktops), (std::vector<Box>{{0, 32, 1920, 1048}}));

    const auto extents = frameExtentsOf(std::vector<std::uint32_t>{1, 2, 28, 0xFFFFFFFFu});
    EXPECT_EQ((std::vector<int>{extents.left, extents.right, extents.top, extents.bottom}),
              (std::vector<int>{0, 0, 0, 0}));

    const Box monitor{0, 0, 1920, 1080};
    const std::vector<std::uint32_t> farAway = {0x7FFFFFF0u, 0, 100, 100};
    EXPECT_EQ(visibleBox(monitor, WorkAreas{workAreaOf(twoDesktops, 1), workAreasPerMonitorOf(farAway)}), monitor);
}

TEST(X11Properties, WMClassIsInstanceThenClassEachEndedByANul) {
    const struct {
        std::string bytes;
        std::string instance, className;
    } cases[] = {
        {std::string("navigator\0Firefox\0", 18), "navigator", "Firefox"},
        {std::string("xterm"), "xterm", ""},
        {std::string("a\0b\0c\0", 6), "a", "b"},
        {std::string("\0\0", 2), "", ""},
    };
    for (const auto& c : cases) {
        const auto found = windowClassOf(c.bytes);
        EXPECT_EQ(found.instance, c.instance);
        EXPECT_EQ(found.className, c.className);
    }
}
