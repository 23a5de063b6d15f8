#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ActionKit/SnapZone.h"
#include "ActionKit/SnapZoneDetector.h"
#include "ActionKit/WindowSnapper.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/sim/SimWorld.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"

using namespace pellory;
using platform::SimWorld;
using platform::testing::CapturedLog;
using platform::testing::SimPlatform;

namespace {

Rect snapRect(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }
platform::Rect simRect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

TEST(SnapZoneTest, ZonesNameTheirCommands) {
    struct Case {
        SnapZone zone;
        std::string_view name;
        WindowCommand command;
        std::string_view displayName;
    };
    const std::vector<Case> cases{
        {SnapZone::leftHalf, "leftHalf", WindowCommand::leftHalf, "Left Half"},
        {SnapZone::rightHalf, "rightHalf", WindowCommand::rightHalf, "Right Half"},
        {SnapZone::maximize, "maximize", WindowCommand::maximize, "Maximize"},
        {SnapZone::bottomHalf, "bottomHalf", WindowCommand::bottomHalf, "Bottom Half"},
        {SnapZone::topLeft, "topLeft", WindowCommand::topLeftQuarter, "Top Left Quarter"},
        {SnapZone::topRight, "topRight", WindowCommand::topRightQuarter, "Top Right Quarter"},
        {SnapZone::bottomLeft, "bottomLeft", WindowCommand::bottomLeftQuarter, "Bottom Left Quarter"},
        {SnapZone::bottomRight, "bottomRight", WindowCommand::bottomRightQuarter, "Bottom Right Quarter"},
    };
    ASSERT_EQ(cases.size(), allSnapZones.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& each = cases[i];
        EXPECT_EQ(allSnapZones[i], each.zone);
        EXPECT_EQ(name(each.zone), each.name);
        EXPECT_EQ(snapZoneNamed(each.name), each.zone);
        EXPECT_EQ(windowCommand(each.zone), each.command);
        EXPECT_EQ(displayName(each.zone), each.displayName);
        EXPECT_TRUE(SnapZoneDetector::frame(each.zone, snapRect(0, 0, 100, 100)));
    }
    for (auto text : {"topHalf", "LeftHalf", "topLeftQuarter", ""})
        EXPECT_EQ(snapZoneNamed(text), std::nullopt) << text;
}

TEST(SnapZoneDetectorTest, PointsFallInTheEdgeStripsAndCorners) {
    // The primary display's visible frame below a 25-point menu bar.
    const Rect v = snapRect(0, 0, 1440, 875);
    const SnapZoneDetector::Configuration configuration{8, 130};
    struct Case {
        Point point;
        std::optional<SnapZone> expected;
    };
    const std::vector<Case> cases{
        {{720, 400}, std::nullopt},
        {{8, 400}, SnapZone::leftHalf},
        {{8.5, 400}, std::nullopt},
        {{-8, 400}, SnapZone::leftHalf},  // the strips reach beyond the frame
        {{-8.5, 400}, std::nullopt},
        {{1432, 400}, SnapZone::rightHalf},
        {{1447.9, 400}, SnapZone::rightHalf},
        {{1448, 400}, std::nullopt},  // the grown frame's far edge is outside
        {{720, 867}, SnapZone::maximize},
        {{720, 882}, SnapZone::maximize},  // in the menu bar, within 8 of its lower edge
        {{720, 883}, std::nullopt},
        {{720, 8}, SnapZone::bottomHalf},
        {{3, 745}, SnapZone::topLeft},  // left strip within 130 of the top
        {{3, 744}, SnapZone::leftHalf},
        {{3, 130}, SnapZone::bottomLeft},
        {{1437, 800}, SnapZone::topRight},
        {{1437, 20}, SnapZone::bottomRight},
        {{130, 870}, SnapZone::topLeft},  // top strip within 130 of a side
        {{131, 870}, SnapZone::maximize},
        {{1310, 870}, SnapZone::topRight},
        {{100, 3}, SnapZone::bottomLeft},
        {{1400, 3}, SnapZone::bottomRight},
    };
    for (const auto& [point, expected] : cases)
        EXPECT_EQ(SnapZoneDetector::zone(point, v, configuration), expected) << point.x << "," << point.y;

    EXPECT_EQ(SnapZoneDetector::zone({15, 400}, v, {20, 130}), SnapZone::leftHalf);
    EXPECT_EQ(SnapZoneDetector::zone({3, 400}, v, {8, 500}), SnapZone::topLeft) << "long corners win over the halves";
}

// A 1440 × 900 primary display with a 25-point menu bar and a 1920 × 1080 display to its right
// with a 25-point dock; an editor window in front.
class WindowSnapperTest : public ::testing::Test {
protected:
    WindowSnapperTest() {
        world.addScreen(simRect(0, 0, 1440, 900), simRect(0, 0, 1440, 875));
        world.addScreen(simRect(1440, 0, 1920, 1080), simRect(1440, 25, 1920, 1055));
        world.setFrontmost(editor.pid());
        snapper->onPreview = [this](std::optional<Rect> frame) { previews.push_back(frame); };
        EXPECT_TRUE(snapper->start());
    }

    void send(platform::EventType type, Point screenPoint) {
        platform::Event event;
        event.type = type;
        event.location = {screenPoint.x, 900 - screenPoint.y};
        sim.events().type(event);
        sim.events().waitUntilIdle();
        loop.runUntilIdle();
        // The window's frame is read off the main thread; its answer comes back on the main queue.
        platform::testing::waitForAllWork();
        loop.runUntilIdle();
    }

    void press(Point at) {
        pointer = at;
        send(platform::EventTypes::leftMouseDown, at);
    }
    // Drags the window along with the pointer, as grabbing its title bar does.
    void dragWindow(Point to) {
        auto frame = *world.windowFrame(window);
        frame.origin.x += to.x - pointer.x;
        frame.origin.y += to.y - pointer.y;
        world.setWindowFrame(window, frame);
        drag(to);
    }
    // The pointer moves but the window stays.
    void drag(Point to) {
        pointer = to;
        send(platform::EventTypes::leftMouseDragged, to);
    }
    void release() {
        send(platform::EventTypes::leftMouseUp, pointer);
        manager->waitUntilIdle();
    }

    platform::Rect frame() const { return *world.windowFrame(window); }

    platform::ManualMainLoop loop;
    SimPlatform sim;
    CapturedLog log;
    SimWorld world;
    SimWorld::App editor = world.addApp("com.example.editor", "Editor");
    platform::WindowIdentifier window = editor.addWindow(simRect(300, 300, 600, 400));
    SimWorld::Installation installed = world.installAll();
    std::shared_ptr<WindowManager> manager = std::make_shared<WindowManager>();
    std::unique_ptr<WindowSnapper> snapper = std::make_unique<WindowSnapper>(manager);
    std::vector<std::optional<Rect>> previews;
    Point pointer;
};

TEST_F(WindowSnapperTest, DraggingToTheLeftEdgePreviewsAndTakesTheLeftHalf) {
    press({600, 690});
    dragWindow({400, 500});
    dragWindow({3, 400});
    EXPECT_EQ(previews, (std::vector<std::optional<Rect>>{std::nullopt, snapRect(0, 0, 720, 875)}));
    release();
    EXPECT_EQ(frame(), simRect(0, 0, 720, 875));
    EXPECT_EQ(previews.back(), std::nullopt);
    EXPECT_TRUE(log.contains("action", "Snapping to Left Half"));
}

TEST_F(WindowSnapperTest, EachZoneLaysTheWindowOutOnRelease) {
    struct Case {
        Point drop;
        platform::Rect expected;
    };
    const std::vector<Case> cases{
        {{3, 800}, simRect(0, 437.5, 720, 437.5)},    // top-left corner along the side
        {{100, 872}, simRect(0, 437.5, 720, 437.5)},  // top-left corner along the top
        {{700, 872}, simRect(0, 0, 1440, 875)},       // top edge: maximize
        {{700, 880}, simRect(0, 0, 1440, 875)},       // in the menu bar just above the visible frame
        {{700, 3}, simRect(0, 0, 1440, 437.5)},
        {{1437, 400}, simRect(720, 0, 720, 875)},
        {{1437, 3}, simRect(720, 0, 720, 437.5)},
        {{3357, 540}, simRect(2400, 25, 960, 1055)},  // right edge of the second display
    };
    for (const auto& [drop, expected] : cases) {
        world.setWindowFrame(window, simRect(300, 300, 600, 400));
        press({600, 690});
        dragWindow({650, 600});
        dragWindow(drop);
        release();
        EXPECT_EQ(frame(), expected) << drop.x << "," << drop.y;
    }
}

TEST_F(WindowSnapperTest, ADragInsideTheWindowArmsNothing) {
    press({600, 500});
    drag({3, 400});
    drag({700, 872});
    release();
    EXPECT_EQ(previews, (std::vector<std::optional<Rect>>{std::nullopt}));
    EXPECT_EQ(frame(), simRect(300, 300, 600, 400));

    previews.clear();
    press({600, 500});
    release();
    EXPECT_EQ(previews, (std::vector<std::optional<Rect>>{std::nullopt})) << "every release hides the preview";
}

TEST_F(WindowSnapperTest, AMoveOfTwoPointsIsNoDrag) {
    press({600, 690});
    dragWindow({602, 688});
    drag({3, 400});
    EXPECT_TRUE(previews.empty());
    dragWindow({5, 400});
    EXPECT_EQ(previews.back(), snapRect(0, 0, 720, 875));
}

TEST_F(WindowSnapperTest, ReleasingOutsideEveryZoneLeavesTheWindowWhereItWasDropped) {
    press({600, 690});
    dragWindow({3, 400});
    dragWindow({700, 450});
    dragWindow({710, 460});
    release();
    EXPECT_EQ(previews, (std::vector<std::optional<Rect>>{snapRect(0, 0, 720, 875), std::nullopt, std::nullopt}));
    EXPECT_EQ(frame(), simRect(410, 70, 600, 400));
    EXPECT_FALSE(log.contains("action", "Snapping to"));
}

TEST_F(WindowSnapperTest, PreviewFollowsTheZoneAndTheScreenNotEveryEvent) {
    press({600, 690});
    dragWindow({700, 872});
    dragWindow({710, 873});
    dragWindow({2400, 1077});  // the top of the second display
    dragWindow({2500, 1077});
    dragWindow({2400, 500});
    dragWindow({2450, 520});
    EXPECT_EQ(previews, (std::vector<std::optional<Rect>>{snapRect(0, 0, 1440, 875), snapRect(1440, 25, 1920, 1055),
                                                          std::nullopt}));
}

TEST_F(WindowSnapperTest, TheWindowGoesToTheScreenWhosePreviewWasShown) {
    press({600, 690});
    dragWindow({1437, 400});
    // Most of the window now lies on the second display, but the preview was the primary's.
    world.setWindowFrame(window, simRect(1400, 300, 600, 400));
    release();
    EXPECT_EQ(frame(), simRect(720, 0, 720, 875));
}

TEST_F(WindowSnapperTest, NothingSnapsWhileThisProgramIsFrontmost) {
    world.setOwnProcessIdentifier(editor.pid());
    press({600, 690});
    dragWindow({3, 400});
    release();
    EXPECT_EQ(previews, (std::vector<std::optional<Rect>>{std::nullopt}));
    EXPECT_EQ(frame(), simRect(-297, 10, 600, 400));
}

TEST_F(WindowSnapperTest, AHungFrontmostApplicationLeavesTheDragUnrecognised) {
    editor.setHung(true);
    press({600, 690});
    dragWindow({3, 400});
    release();
    EXPECT_EQ(previews, (std::vector<std::optional<Rect>>{std::nullopt}));
    auto calls = world.accessibilityCalls();
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) EXPECT_EQ(call.messagingTimeout, platform::seconds(0.15));
}

// The window's frame is asked where the compositor may take its time: never on the main thread.
TEST_F(WindowSnapperTest, TheWindowIsLookedAtOffTheMainThread) {
    press({600, 690});
    dragWindow({400, 500});
    dragWindow({3, 400});
    release();
    EXPECT_EQ(frame(), simRect(0, 0, 720, 875));
    const auto calls = world.accessibilityCalls();
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) EXPECT_FALSE(call.onMainThread);
    EXPECT_EQ(world.frontmostAskedOnMainThread(), 0u);
}

TEST_F(WindowSnapperTest, StopDuringADragHidesThePreviewAndMovesNothing) {
    press({600, 690});
    dragWindow({3, 400});
    const auto dropped = frame();
    snapper->stop();
    EXPECT_FALSE(snapper->isRunning());
    EXPECT_EQ(sim.events().tapCount(), 0u);
    EXPECT_EQ(previews.back(), std::nullopt);
    release();
    EXPECT_EQ(frame(), dropped);

    // Started again, a new drag starts from nothing.
    ASSERT_TRUE(snapper->start());
    dragWindow({3, 300});
    release();
    EXPECT_EQ(frame(), simRect(dropped.origin.x, dropped.origin.y - 100, 600, 400));
}

// The main thread lags behind the tap: a whole drag to the left edge waits on the main queue
// when snapping is switched off.
TEST_F(WindowSnapperTest, EventsTheTapSawBeforeStopDoNothingAfterIt) {
    auto tapSees = [&](platform::EventType type, Point at) {
        platform::Event event;
        event.type = type;
        event.location = {at.x, 900 - at.y};
        sim.events().type(event);
        sim.events().waitUntilIdle();
    };
    tapSees(platform::EventTypes::leftMouseDown, {600, 690});
    platform::mainQueue().async([&] { world.setWindowFrame(window, simRect(-297, 10, 600, 400)); });
    tapSees(platform::EventTypes::leftMouseDragged, {3, 400});
    tapSees(platform::EventTypes::leftMouseUp, {3, 400});

    snapper->stop();
    previews.clear();
    world.clearRecords();
    loop.runUntilIdle();
    manager->waitUntilIdle();

    EXPECT_TRUE(previews.empty());
    EXPECT_TRUE(world.accessibilityCalls().empty());
    EXPECT_EQ(frame(), simRect(-297, 10, 600, 400));
    EXPECT_FALSE(log.contains("action", "Snapping to"));
}

TEST_F(WindowSnapperTest, StartTwiceMakesOneTapAndStopAlwaysLogs) {
    ASSERT_TRUE(snapper->start());
    EXPECT_TRUE(snapper->isRunning());
    ASSERT_EQ(sim.events().tapCount(), 1u);
    EXPECT_EQ(sim.events().taps().front().eventMask(), 70u);
    EXPECT_EQ(sim.events().taps().front().options(), platform::TapOptions::listenOnly);
    snapper->stop();
    snapper->stop();
    std::vector<std::string> lines;
    for (const auto& record : log.records())
        if (record.category == "action") {
            EXPECT_EQ(record.level, platform::LogLevel::info);
            lines.push_back(record.message);
        }
    EXPECT_EQ(lines, (std::vector<std::string>{"Window snapping started", "Window snapping stopped",
                                               "Window snapping stopped"}));
}

TEST_F(WindowSnapperTest, AFailedStartIsReportedAndCanBeRetried) {
    snapper->stop();
    sim.events().setPermissionGranted(false);
    auto started = snapper->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), EventTapError{});
    EXPECT_FALSE(snapper->isRunning());
    sim.events().setPermissionGranted(true);
    EXPECT_TRUE(snapper->start());
    EXPECT_TRUE(snapper->isRunning());
}

// Where the compositor tells its window drags (KDE Plasma, GNOME) the snapper follows them, and
// says so only while the compositor can tell them.
class CompositorDragSnapperTest : public WindowSnapperTest {
protected:
    CompositorDragSnapperTest() {
        snapper->stop();
        sim.events().setTellsWindowDrags(true);
        snapper->onStateChanged = [this] { states.push_back(snapper->whyUnavailable()); };
    }

    // The compositor's account of the user's drag, at a screen point (y up).
    void tell(platform::WindowDrag::Phase phase, Point screenPoint) {
        sim.events().tellWindowDrag({phase, {screenPoint.x, 900 - screenPoint.y}, editor.pid()});
        loop.runUntilIdle();
    }
    void setUnavailable(std::optional<std::string> why) {
        sim.events().setWindowDragsUnavailable(std::move(why));
        loop.runUntilIdle();
    }
    // A whole drag of the editor's window to the left edge.
    void dragToTheLeftEdge() {
        tell(platform::WindowDrag::Phase::began, {600, 690});
        tell(platform::WindowDrag::Phase::moved, {3, 400});
        tell(platform::WindowDrag::Phase::ended, {3, 400});
        manager->waitUntilIdle();
    }

    std::vector<std::optional<std::string>> states;
};

TEST_F(CompositorDragSnapperTest, UnavailableWithTheReasonUntilTheCompositorCanTellDragsThenStarted) {
    const std::string why = "The compositor's extension is not running.";
    setUnavailable(why);
    log.clear();
    ASSERT_TRUE(snapper->start());
    EXPECT_EQ(sim.events().tapCount(), 0u) << "no tap stands in for the compositor's drags";
    EXPECT_FALSE(snapper->isRunning());
    EXPECT_EQ(snapper->whyUnavailable(), why);
    EXPECT_TRUE(log.contains("action", "Window snapping is unavailable: " + why));
    EXPECT_FALSE(log.contains("action", "Window snapping started"));

    setUnavailable(std::nullopt);
    EXPECT_TRUE(snapper->isRunning());
    EXPECT_EQ(snapper->whyUnavailable(), std::nullopt);
    EXPECT_EQ(states, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(log.contains("action", "Window snapping started, following the compositor's window drags"));
    dragToTheLeftEdge();
    EXPECT_EQ(frame(), simRect(0, 0, 720, 875));
    ASSERT_GE(previews.size(), 2u);
    EXPECT_EQ(previews[previews.size() - 2], snapRect(0, 0, 720, 875));
    EXPECT_EQ(previews.back(), std::nullopt);
}

// A compositor that names the dragged window (KWin) has that window snapped, though its program's
// focused window is another.
TEST_F(CompositorDragSnapperTest, TheWindowTheCompositorNamesIsSnappedNotItsProgramsFocusedOne) {
    const auto focused = editor.addWindow(simRect(900, 100, 400, 300));
    ASSERT_TRUE(snapper->start());
    for (const auto phase :
         {platform::WindowDrag::Phase::began, platform::WindowDrag::Phase::moved, platform::WindowDrag::Phase::ended})
        sim.events().tellWindowDrag({phase, {3, 900 - 400.0}, editor.pid(), window.number});
    loop.runUntilIdle();
    manager->waitUntilIdle();
    EXPECT_EQ(frame(), simRect(0, 0, 720, 875));
    EXPECT_EQ(*world.windowFrame(focused), simRect(900, 100, 400, 300));
}

TEST_F(CompositorDragSnapperTest, WhenTheCompositorStopsTellingDragsSnappingSaysWhyAndDropsTheDrag) {
    ASSERT_TRUE(snapper->start());
    EXPECT_TRUE(snapper->isRunning());
    EXPECT_EQ(snapper->whyUnavailable(), std::nullopt);
    tell(platform::WindowDrag::Phase::began, {600, 690});
    tell(platform::WindowDrag::Phase::moved, {3, 400});
    ASSERT_EQ(previews.back(), snapRect(0, 0, 720, 875));

    const std::string why = "The compositor's extension went away.";
    setUnavailable(why);
    EXPECT_FALSE(snapper->isRunning());
    EXPECT_EQ(snapper->whyUnavailable(), why);
    EXPECT_EQ(previews.back(), std::nullopt);
    // An end told after it came back belongs to no drag this snapper followed to its end.
    setUnavailable(std::nullopt);
    tell(platform::WindowDrag::Phase::ended, {3, 400});
    manager->waitUntilIdle();
    EXPECT_EQ(frame(), simRect(300, 300, 600, 400));
    EXPECT_EQ(states, (std::vector<std::optional<std::string>>{why, std::nullopt}));

    setUnavailable(why);
    setUnavailable(why);
    EXPECT_EQ(states.size(), 3u) << "an unchanged reason is not a change";
    // Stopped, snapping is neither running nor unavailable, and says so.
    snapper->stop();
    EXPECT_EQ(snapper->whyUnavailable(), std::nullopt);
    EXPECT_EQ(states.back(), std::nullopt);
    setUnavailable(std::nullopt);
    EXPECT_EQ(states.size(), 4u) << "a stopped snapper hears no more";
}

TEST_F(WindowSnapperTest, EventsAfterTheSnapperIsGoneAreIgnored) {
    press({600, 690});
    snapper.reset();
    sim.events().type(platform::Event{.type = platform::EventTypes::leftMouseUp});
    sim.events().waitUntilIdle();
    loop.runUntilIdle();
    EXPECT_EQ(frame(), simRect(300, 300, 600, 400));
}

}  // namespace
