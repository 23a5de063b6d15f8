#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "ActionKit/ScreenSnapshot.h"
#include "ActionKit/WindowManager.h"
#include "PlatformKit/sim/SimWorld.h"
#include "PlatformKit/testing/CapturingLogSink.h"

using namespace pellory;
using platform::SimWorld;
using platform::testing::CapturedLog;

namespace {

platform::Rect managedRect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

// A 1440 × 900 primary display (menu bar 25) and a 2560 × 1440 display to its right (dock 25).
class WindowManagerTest : public ::testing::Test {
protected:
    WindowManagerTest() {
        world.addScreen(managedRect(0, 0, 1440, 900), managedRect(0, 0, 1440, 875));
        world.addScreen(managedRect(1440, 0, 2560, 1440), managedRect(1440, 25, 2560, 1415));
        world.setFrontmost(editor.pid());
    }

    void run(WindowCommand command, std::optional<platform::ProcessID> pid = std::nullopt) {
        manager.apply(command, pid.value_or(editor.pid()), ScreenSnapshot::current());
        manager.waitUntilIdle();
    }

    platform::Rect frame(platform::WindowIdentifier id) const { return world.windowFrame(id).value(); }

    std::size_t linesContaining(std::string_view text) const {
        std::size_t count = 0;
        for (const auto& record : log.records())
            if (record.category == "action" && record.message.find(text) != std::string::npos) ++count;
        return count;
    }

    CapturedLog log;
    SimWorld world;
    SimWorld::App editor = world.addApp("com.example.editor", "Editor");
    platform::WindowIdentifier window = editor.addWindow(managedRect(100, 100, 800, 600));
    SimWorld::Installation installed = world.installAll();
    WindowManager manager;
};

TEST_F(WindowManagerTest, LayoutMovesTheFocusedWindowOnTheScreenHoldingMostOfIt) {
    run(WindowCommand::leftHalf);
    EXPECT_EQ(frame(window), managedRect(0, 0, 720, 875));

    world.setWindowFrame(window, managedRect(1400, 300, 400, 300));  // mostly on the second display
    run(WindowCommand::topRightQuarter);
    EXPECT_EQ(frame(window), managedRect(2720, 732.5, 1280, 707.5));
}

TEST_F(WindowManagerTest, FrameIsWrittenSizePositionSizeInAccessibilitySpace) {
    run(WindowCommand::maximize);
    auto writes = world.accessibilityWrites();
    ASSERT_EQ(writes.size(), 3u);
    using Value = std::variant<platform::Point, platform::Size, bool>;
    EXPECT_EQ(writes[0].written, Value(platform::Size{1440, 875}));
    EXPECT_EQ(writes[1].written, Value(platform::Point{0, 25}));  // just below the menu bar
    EXPECT_EQ(writes[2].written, Value(platform::Size{1440, 875}));
    for (const auto& call : world.accessibilityCalls()) EXPECT_EQ(call.messagingTimeout, platform::seconds(0.5));
}

TEST_F(WindowManagerTest, EnhancedUserInterfaceIsOffWhileTheWindowMovesAndComesBack) {
    editor.setEnhancedUserInterface(true);
    run(WindowCommand::leftHalf);
    auto writes = world.accessibilityWrites();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes.front().written, (std::variant<platform::Point, platform::Size, bool>(false)));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(writes[i].enhancedUserInterfaceOn) << i;
    EXPECT_EQ(writes.back().written, (std::variant<platform::Point, platform::Size, bool>(true)));
    EXPECT_EQ(frame(window), managedRect(0, 0, 720, 875));
}

TEST_F(WindowManagerTest, RestorePutsBackTheFrameBeforeTheLastMoveOnce) {
    const auto original = frame(window);
    run(WindowCommand::leftHalf);
    run(WindowCommand::rightHalf);
    run(WindowCommand::restore);
    EXPECT_EQ(frame(window), managedRect(0, 0, 720, 875)) << "back to before the second layout";

    run(WindowCommand::restore);
    EXPECT_EQ(frame(window), managedRect(0, 0, 720, 875));
    EXPECT_EQ(linesContaining(fmt::format("Nothing to restore for pid {}", editor.pid())), 1u);
    EXPECT_NE(frame(window), original);
}

TEST_F(WindowManagerTest, RestoreSavesNothingSoItCannotBeUndone) {
    run(WindowCommand::leftHalf);
    run(WindowCommand::restore);
    const auto restored = frame(window);
    run(WindowCommand::restore);
    EXPECT_EQ(frame(window), restored);
    EXPECT_EQ(linesContaining("Nothing to restore"), 1u);
}

TEST_F(WindowManagerTest, RestoreNeverMovesAnotherWindowOfTheApplication) {
    run(WindowCommand::leftHalf);
    auto other = editor.addWindow(managedRect(300, 300, 200, 200));
    run(WindowCommand::restore);
    EXPECT_EQ(frame(other), managedRect(300, 300, 200, 200));
    EXPECT_EQ(frame(window), managedRect(0, 0, 720, 875));
    EXPECT_EQ(linesContaining("Nothing to restore"), 1u);

    // The entry waits for its own window.
    editor.focus(window);
    run(WindowCommand::restore);
    EXPECT_EQ(frame(window), managedRect(100, 100, 800, 600));
}

TEST_F(WindowManagerTest, RestoreAfterTheMovedWindowClosedMovesNothing) {
    run(WindowCommand::leftHalf);
    world.closeWindow(window);
    auto other = editor.addWindow(managedRect(300, 300, 200, 200));
    run(WindowCommand::restore);
    EXPECT_EQ(frame(other), managedRect(300, 300, 200, 200));
}

TEST_F(WindowManagerTest, DisplayMovesKeepTheRelativePlaceAndWrapAround) {
    // Bottom-left of the primary visible frame to the bottom-left of the second, size kept.
    world.setWindowFrame(window, managedRect(0, 0, 800, 600));
    run(WindowCommand::nextDisplay);
    EXPECT_EQ(frame(window), managedRect(1440, 25, 800, 600));
    run(WindowCommand::nextDisplay);  // the last screen wraps to the first
    EXPECT_EQ(frame(window), managedRect(0, 0, 800, 600));
    run(WindowCommand::previousDisplay);  // the first wraps to the last
    EXPECT_EQ(frame(window), managedRect(1440, 25, 800, 600));

    // Halfway across the big display lands halfway across the small one, shrunk to fit.
    world.setWindowFrame(window, managedRect(1440 + 1280, 25, 2000, 1000));
    run(WindowCommand::previousDisplay);
    EXPECT_EQ(frame(window), managedRect(720, 0, 1440, 875));
}

TEST_F(WindowManagerTest, SilentEndingsMoveNothing) {
    const auto start = frame(window);
    world.setWindowFrame(window, managedRect(5000, 5000, 100, 100));  // on no screen
    run(WindowCommand::nextDisplay);
    EXPECT_EQ(frame(window), managedRect(5000, 5000, 100, 100));
    run(WindowCommand::center);  // a layout uses the first screen
    EXPECT_EQ(frame(window), managedRect(670, 387.5, 100, 100));

    world.setWindowFrame(window, start);
    world.removeAllScreens();
    world.addScreen(managedRect(0, 0, 1440, 900), managedRect(0, 0, 1440, 875));
    run(WindowCommand::previousDisplay);  // one screen
    EXPECT_EQ(frame(window), start);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(WindowManagerTest, WithNoScreenLayoutsDoNothingButRestoreStillWorks) {
    run(WindowCommand::leftHalf);
    world.removeAllScreens();
    const auto laidOut = frame(window);
    for (auto command : {WindowCommand::rightHalf, WindowCommand::maximize, WindowCommand::nextDisplay}) run(command);
    EXPECT_EQ(frame(window), laidOut);
    run(WindowCommand::restore);
    // With no display the conversion height is 0 both ways, so the window lands where it was.
    EXPECT_EQ(frame(window), managedRect(100, 100, 800, 600));
}

TEST_F(WindowManagerTest, UnreadableWindowsAreLoggedAndLeaveTheTableAlone) {
    struct Case {
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        std::string line;
    };
    const std::string pid = std::to_string(editor.pid());
    const std::vector<Case> cases{
        {[&] { editor.setHung(true); }, [&] { editor.setHung(false); }, "No focused window for pid " + pid},
        {[&] { world.setTrusted(false); }, [&] { world.setTrusted(true); }, "No focused window for pid " + pid},
        {[&] { editor.clearFocus(); }, [&] { editor.focus(window); }, "No focused window for pid " + pid},
        {[&] { world.setFrameReadable(window, false); }, [&] { world.setFrameReadable(window, true); },
         "Could not read window frame for pid " + pid},
    };
    for (const auto& each : cases) {
        log.clear();
        each.breakIt();
        run(WindowCommand::leftHalf);
        each.mendIt();
        EXPECT_EQ(frame(window), managedRect(100, 100, 800, 600)) << each.line;
        ASSERT_EQ(log.records().size(), 1u) << each.line;
        EXPECT_EQ(log.records()[0].message, each.line);
        EXPECT_EQ(log.records()[0].level, platform::LogLevel::notice);
        run(WindowCommand::restore);
        EXPECT_EQ(log.records().back().message, "Nothing to restore for pid " + pid) << each.line;
    }
}

TEST_F(WindowManagerTest, AHungApplicationIsAskedWithTheShortTimeout) {
    editor.setHung(true);
    run(WindowCommand::leftHalf);
    auto calls = world.accessibilityCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].messagingTimeout, platform::seconds(0.5));
}

TEST_F(WindowManagerTest, CommandsRunInOrderAndQueuedOnesRunBeforeTheManagerGoes) {
    {
        WindowManager transient;
        auto snapshot = ScreenSnapshot::current();
        transient.apply(WindowCommand::leftHalf, editor.pid(), snapshot);
        transient.apply(WindowCommand::bottomHalf, editor.pid(), snapshot);
        transient.apply(WindowCommand::restore, editor.pid(), snapshot);
    }
    EXPECT_EQ(frame(window), managedRect(0, 0, 720, 875));
}

TEST_F(WindowManagerTest, EachManagerHasItsOwnRestoreTable) {
    WindowManager other;
    other.apply(WindowCommand::leftHalf, editor.pid(), ScreenSnapshot::current());
    other.waitUntilIdle();
    run(WindowCommand::restore);
    EXPECT_EQ(frame(window), managedRect(0, 0, 720, 875));
    EXPECT_EQ(linesContaining("Nothing to restore"), 1u);
}

}  // namespace
