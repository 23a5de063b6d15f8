#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/session/SimSessionEvents.h"
#include "PlatformKit/testing/ActingAsWorker.h"
#include "PlatformKit/testing/SelectionOwner.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/Desktop.h"
#include "PlatformKitLinux/x11/WindowBackends.h"
#include "PlatformKitLinux/x11/X11Accessibility.h"
#include "PlatformKitLinux/x11/X11Screens.h"
#include "PlatformKitLinux/x11/X11Workspace.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::testing::X11Session;

namespace {

// Tells the test, from any thread, that the main queue has work.
class WakingDriver final : public MainQueueDriver {
public:
    void wake() override {
        {
            std::lock_guard lock(mutex_);
            ++wakes_;
        }
        woken_.notify_all();
    }
    // Runs the main queue until `done` holds, waiting for work in between; false after 30 s.
    bool runUntil(ManualMainLoop& loop, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::uint64_t seen = 0;
            {
                std::lock_guard lock(mutex_);
                seen = wakes_;
            }
            loop.runUntilIdle();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) return false;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::uint64_t wakes_ = 0;
};

// A workspace that only counts the scans of every running process asked of it.
class CountingWorkspace final : public Workspace {
public:
    int scans = 0;
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::vector<RunningApplication> runningApplications() override {
        ++scans;
        return {};
    }
    std::vector<RunningApplication> runningApplications(const std::string&) override {
        ++scans;
        return {};
    }
    bool activate(ProcessID) override { return false; }
    std::optional<URL> urlForApplication(const std::string&) override { return std::nullopt; }
    void launchApplication(const std::string&, bool, LaunchCompletion) override {}
    bool open(const URL&) override { return false; }
    bool activateFileViewerSelecting(const std::vector<std::filesystem::path>&) override { return false; }
    bool showFolder(const std::filesystem::path&) override { return false; }
    bool terminate(ProcessID) override { return false; }
    ProcessID ownProcessIdentifier() override { return 1; }
    bool isRunning(ProcessID) override { return false; }
    std::vector<WindowInfo> onScreenWindows() override { return {}; }
};

// A private X server, optionally with openbox managing it, and the window backends over one
// connection to it. The "user's" windows are plain windows the session maps.
class X11WindowsTest : public ::testing::Test {
protected:
    // Panels as a desktop would leave them: 24 pixels at the top, 40 at the bottom.
    static constexpr X11Session::Margins panels{24, 40, 0, 0};

    bool startServer(bool withWindowManager) {
        std::string why;
        session_ = X11Session::start(&why);
        if (!session_) {
            skipped_ = why;
            return false;
        }
        if (withWindowManager && !session_->startWindowManager(&why, panels)) {
            skipped_ = why;
            return false;
        }
        auto opened = x11::Connection::open(session_->display());
        if (!opened) {
            skipped_ = opened.error();
            return false;
        }
        connection_ = *opened;
        desktop_ = std::make_shared<x11::Desktop>(connection_);
        accessibility_ = std::make_shared<x11::X11Accessibility>(desktop_);
        // No process here was started from a desktop entry.
        workspace_ = std::make_shared<x11::X11Workspace>(std::make_shared<LinuxWorkspace>("/nonexistent"), desktop_);
        return true;
    }

    std::uint32_t activeWindow() {
        const auto active = session_->property(session_->root(), "_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active.front();
    }

    bool waitUntilActive(std::uint32_t window) {
        return session_->waitUntil([&] { return activeWindow() == window; });
    }

    // Asks the window manager to iconify the window and waits until it says it is hidden.
    bool minimise(std::uint32_t window) {
        session_->sendRequest(window, "WM_CHANGE_STATE", {3});  // IconicState
        const auto hidden = session_->atom("_NET_WM_STATE_HIDDEN");
        return session_->waitUntil([&] {
            const auto state = session_->property(window, "_NET_WM_STATE");
            return std::find(state.begin(), state.end(), hidden) != state.end();
        });
    }

    static AXElement elementFor(ProcessID pid, std::uint64_t window = 0) {
        AXElement element{pid, window};
        element.setMessagingTimeout(5);
        return element;
    }

    std::unique_ptr<X11Session> session_;
    std::string skipped_;
    std::shared_ptr<x11::Connection> connection_;
    std::shared_ptr<x11::Desktop> desktop_;
    std::shared_ptr<x11::X11Accessibility> accessibility_;
    std::shared_ptr<x11::X11Workspace> workspace_;
};

#define START_OR_SKIP(withWindowManager) \
    if (!startServer(withWindowManager)) GTEST_SKIP() << skipped_

TEST_F(X11WindowsTest, TheFocusedWindowOfAnApplicationAndItsFrameWithDecorations) {
    START_OR_SKIP(true);
    const auto other = session_->createWindow(600, 300, 200, 150, "Other", 4242);
    const auto window = session_->createWindow(100, 120, 400, 300, "Mine", 4343);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitUntilActive(window));
    EXPECT_TRUE(accessibility_->isProcessTrusted());

    const auto focused = accessibility_->focusedWindow(elementFor(4343));
    ASSERT_TRUE(focused.has_value()) << focused.error().description();
    EXPECT_EQ(focused->windowNumber, window);
    EXPECT_EQ(focused->pid, 4343);
    EXPECT_EQ(focused->messagingTimeout, elementFor(4343).messagingTimeout);

    const auto frame = session_->frame(window);
    ASSERT_TRUE(frame.has_value());
    const auto extents = session_->property(window, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_GT(extents[2], 0u) << "openbox draws a title bar";
    EXPECT_EQ(frame->width, 400 + static_cast<int>(extents[0] + extents[1]));
    EXPECT_EQ(frame->height, 300 + static_cast<int>(extents[2] + extents[3]));

    const auto position = accessibility_->position(*focused);
    const auto size = accessibility_->size(*focused);
    ASSERT_TRUE(position.has_value());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*position, (Point{static_cast<double>(frame->x), static_cast<double>(frame->y)}));
    EXPECT_EQ(*size, (Size{static_cast<double>(frame->width), static_cast<double>(frame->height)}));

    // Not active, the application's topmost window is its focused one.
    const auto otherFocused = accessibility_->focusedWindow(elementFor(4242));
    ASSERT_TRUE(otherFocused.has_value());
    EXPECT_EQ(otherFocused->windowNumber, other);
    // A program without windows has none; one without _NET_WM_PID is known by its X client.
    EXPECT_EQ(accessibility_->focusedWindow(elementFor(999999)).error(), AXError{AXError::Code::noValue});
    const auto unnamed = session_->createWindow(50, 50, 100, 100, "Unnamed");
    ASSERT_TRUE(waitUntilActive(unnamed));
    // The program knows the active window and the stacking from what its own connection reads,
    // which may trail this test's: wait, bounded, for it to hear of the new window.
    auto own = accessibility_->focusedWindow(elementFor(static_cast<ProcessID>(::getpid())));
    session_->waitUntil(
        [&] {
            own = accessibility_->focusedWindow(elementFor(static_cast<ProcessID>(::getpid())));
            return own && own->windowNumber == unnamed;
        },
        10s);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->windowNumber, unnamed);
}

TEST_F(X11WindowsTest, SetSizeAndPositionRoundTripWithDecorations) {
    START_OR_SKIP(true);
    const auto window = session_->createWindow(100, 120, 400, 300, "Moved", 4343);
    ASSERT_NE(window, 0u);
    const AXElement element = elementFor(4343, window);

    struct Case {
        Point position;
        Size size;
    };
    for (const auto& [position, size] : {Case{{200, 150}, {500, 350}}, Case{{0, 24}, {640, 736}},
                                         Case{{640, 24}, {640, 736}}, Case{{37, 401}, {233, 177}}}) {
        ASSERT_TRUE(accessibility_->setSize(element, size).has_value());
        ASSERT_TRUE(accessibility_->setPosition(element, position).has_value());
        // Read at once: each call returns once the window manager has put the window there.
        const X11Session::Frame asked{static_cast<int>(position.x), static_cast<int>(position.y),
                                      static_cast<int>(size.width), static_cast<int>(size.height)};
        EXPECT_EQ(session_->frame(window), asked);
        EXPECT_EQ(accessibility_->position(element), position);
        EXPECT_EQ(accessibility_->size(element), size);
    }
}

// The thread that reads a shortcut's key must not wait: there a move is sent only from what is
// kept, is not waited for, and the next change waits for its answer; a window not yet kept, or a
// maximised one, is missed there without a request, for the caller to move where it may wait.
TEST_F(X11WindowsTest, AMoveFromWhatIsKeptIsSentWithoutWaiting) {
    START_OR_SKIP(true);
    const auto window = session_->createWindow(100, 120, 400, 300, "Moved", 4343);
    ASSERT_NE(window, 0u);
    const AXElement element = elementFor(4343, window);
    const auto unmoved = session_->frame(window);
    {
        const KeptAnswersOnly kept;
        EXPECT_FALSE(accessibility_->setFrame(element, Rect{{200, 150}, {500, 350}}).has_value());
        EXPECT_TRUE(kept.missed());
    }
    EXPECT_EQ(session_->frame(window), unmoved);

    ASSERT_TRUE(accessibility_->setFrame(element, Rect{{200, 150}, {500, 350}}).has_value());
    const auto asked = connection_->repliesAwaited();
    {
        const KeptAnswersOnly kept;
        ASSERT_TRUE(accessibility_->setFrame(element, Rect{{640, 24}, {640, 736}}).has_value());
        EXPECT_FALSE(kept.missed());
        // One move at a time: a second waits for the first one's answer elsewhere.
        EXPECT_FALSE(accessibility_->setFrame(element, Rect{{0, 24}, {640, 736}}).has_value());
        EXPECT_TRUE(kept.missed());
    }
    EXPECT_EQ(connection_->repliesAwaited(), asked);
    ASSERT_TRUE(accessibility_->setFrame(element, Rect{{0, 24}, {640, 736}}).has_value());
    EXPECT_EQ(session_->frame(window), (X11Session::Frame{0, 24, 640, 736}));

    session_->sendRequest(window, "_NET_WM_STATE",
                          {1, session_->atom("_NET_WM_STATE_MAXIMIZED_VERT"), session_->atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2});
    ASSERT_TRUE(session_->waitUntil([&] { return session_->frame(window)->width == 1280; }));
    const auto maximised = session_->frame(window);
    {
        const KeptAnswersOnly kept;
        EXPECT_FALSE(accessibility_->setFrame(element, Rect{{37, 401}, {233, 177}}).has_value());
        EXPECT_TRUE(kept.missed());
    }
    EXPECT_EQ(session_->frame(window), maximised);
}

TEST_F(X11WindowsTest, AMaximisedWindowLeavesThatStateToMove) {
    START_OR_SKIP(true);
    const auto window = session_->createWindow(100, 120, 400, 300, "Maximised", 4343);
    ASSERT_NE(window, 0u);
    const auto maxV = session_->atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const auto maxH = session_->atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    const auto isMaximised = [&] {
        const auto state = session_->property(window, "_NET_WM_STATE");
        return std::find(state.begin(), state.end(), maxV) != state.end() &&
               std::find(state.begin(), state.end(), maxH) != state.end();
    };
    session_->sendRequest(window, "_NET_WM_STATE", {1, maxV, maxH, 2});
    ASSERT_TRUE(session_->waitUntil(isMaximised));
    ASSERT_TRUE(session_->waitUntil([&] { return session_->frame(window)->width == 1280; }));

    const AXElement element = elementFor(4343, window);
    ASSERT_TRUE(accessibility_->setSize(element, {300, 200}).has_value());
    ASSERT_TRUE(accessibility_->setPosition(element, {50, 60}).has_value());
    EXPECT_FALSE(isMaximised());
    EXPECT_EQ(session_->frame(window), (X11Session::Frame{50, 60, 300, 200}));
}

TEST_F(X11WindowsTest, AGoneWindowIsAnInvalidElement) {
    START_OR_SKIP(true);
    const auto window = session_->createWindow(100, 120, 400, 300, "Gone", 4343);
    ASSERT_NE(window, 0u);
    session_->destroyWindow(window);
    const AXElement element = elementFor(4343, window);
    ASSERT_TRUE(session_->waitUntil([&] { return !session_->frame(window).has_value(); }));
    EXPECT_EQ(accessibility_->position(element).error(), AXError{AXError::Code::invalidElement});
    EXPECT_EQ(accessibility_->setPosition(element, {1, 2}).error(), AXError{AXError::Code::invalidElement});
    EXPECT_EQ(accessibility_->enhancedUserInterface(elementFor(4343)).error(),
              AXError{AXError::Code::attributeUnsupported});
}

// A window manager that does not answer (stopped) leaves the move undone: cannotComplete once
// the messaging time-out has passed, not a wait without end.
TEST_F(X11WindowsTest, AnUnansweringWindowManagerCannotComplete) {
    START_OR_SKIP(true);
    const auto window = session_->createWindow(100, 120, 400, 300, "Stuck", 4343);
    ASSERT_NE(window, 0u);
    // Stopped while it still manages the window, openbox would hold its grab of the server.
    ASSERT_TRUE(waitUntilActive(window));
    AXElement element{4343, window};
    element.setMessagingTimeout(0.3);
    session_->pauseWindowManager();
    const auto started = std::chrono::steady_clock::now();
    const auto moved = accessibility_->setPosition(element, {300, 300});
    const auto waited = std::chrono::steady_clock::now() - started;
    session_->resumeWindowManager();
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), AXError{AXError::Code::cannotComplete});
    // Here it is the window manager that kept silent, and the sentence says so.
    EXPECT_NE(moved.error().description().find("the window manager did not answer"), std::string::npos)
        << moved.error().description();
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 10s);
}

// The window manager's late answer to an earlier request (or to its own placement of the window)
// comes after this request too, and is not its answer: a move returns once the window is where it
// was asked, or says it could not complete. The late answer here is openbox's kind, a synthetic
// ConfigureNotify restating where the window is, sent while openbox is stopped.
TEST_F(X11WindowsTest, ALateAnswerToAnEarlierRequestDoesNotEndTheWait) {
    START_OR_SKIP(true);
    const auto window = session_->createWindow(100, 120, 400, 300, "Late", 4343);
    ASSERT_NE(window, 0u);
    // Stopped while it still manages the window, openbox would hold its grab of the server.
    ASSERT_TRUE(waitUntilActive(window));
    AXElement element{4343, window};
    element.setMessagingTimeout(0.5);
    const auto before = session_->frame(window);
    ASSERT_TRUE(before.has_value());

    // Another client that sees the requests to the window manager (as it does, through the root).
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(session_->display().c_str(), nullptr), &xcb_disconnect);
    xcb_connection_t* late = connection.get();
    ASSERT_EQ(xcb_connection_has_error(late), 0);
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(late, session_->root(), XCB_CW_EVENT_MASK, &mask);
    auto* geometry = xcb_get_geometry_reply(late, xcb_get_geometry(late, window), nullptr);
    auto* onRoot =
        xcb_translate_coordinates_reply(late, xcb_translate_coordinates(late, window, session_->root(), 0, 0), nullptr);
    ASSERT_TRUE(geometry && onRoot);
    xcb_configure_notify_event_t restated{};
    restated.response_type = XCB_CONFIGURE_NOTIFY;
    restated.event = window;
    restated.window = window;
    restated.x = onRoot->dst_x;
    restated.y = onRoot->dst_y;
    restated.width = geometry->width;
    restated.height = geometry->height;
    std::free(geometry);
    std::free(onRoot);
    const auto moveResize = session_->atom("_NET_MOVERESIZE_WINDOW");
    const auto finished = session_->atom("PELLORY_TEST_FINISHED");

    session_->pauseWindowManager();
    std::thread answering([&] {
        while (auto* event = xcb_wait_for_event(late)) {
            const auto type = event->response_type & 0x7f;
            const auto& message = *reinterpret_cast<const xcb_client_message_event_t*>(event);
            const bool isMove = type == XCB_CLIENT_MESSAGE && message.window == window && message.type == moveResize;
            const bool isEnd = type == XCB_CLIENT_MESSAGE && message.type == finished;
            std::free(event);
            if (isMove) {
                xcb_send_event(late, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                               reinterpret_cast<const char*>(&restated));
                xcb_flush(late);
            }
            if (isMove || isEnd) return;
        }
    });
    const auto moved = accessibility_->setPosition(element, {300, 200});
    const auto frame = session_->frame(window);
    session_->sendRequest(window, "PELLORY_TEST_FINISHED", {});
    answering.join();
    session_->resumeWindowManager();

    // Nobody moved the window: the move did not happen and says so.
    EXPECT_EQ(frame, before);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), AXError{AXError::Code::cannotComplete});
}

// A window manager that keeps a window within its size hints answers with that size: the call
// is done then, not at its time-out.
TEST_F(X11WindowsTest, AWindowKeptToItsMinimumSizeIsDone) {
    START_OR_SKIP(true);
    const auto window = session_->createWindow(100, 120, 400, 300, "Hinted", 4343);
    ASSERT_NE(window, 0u);
    auto other = x11::Connection::open(session_->display());
    ASSERT_TRUE(other.has_value()) << other.error();
    auto* raw = (*other)->raw();
    std::array<std::uint32_t, 18> hints{};
    hints[0] = 1 | 2 | 16;  // USPosition | USSize | PMinSize
    hints[5] = 300;
    hints[6] = 250;
    xcb_change_property(raw, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        hints.size(), hints.data());
    // A round trip: the window manager hears of the hints before it hears of the request.
    std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
    const auto extents = session_->property(window, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u);
    const int across = static_cast<int>(extents[0] + extents[1]);
    const int down = static_cast<int>(extents[2] + extents[3]);
    const auto before = session_->frame(window);
    ASSERT_TRUE(before.has_value());

    AXElement element{4343, window};
    element.setMessagingTimeout(30);
    const auto sized = accessibility_->setSize(element, {200, 150});
    ASSERT_TRUE(sized.has_value()) << sized.error().description();
    EXPECT_EQ(session_->frame(window), (X11Session::Frame{before->x, before->y, 300 + across, 250 + down}));
}

// A server that goes away while the window manager is awaited ends the wait at once.
TEST_F(X11WindowsTest, AGoneServerEndsAWaitAtOnce) {
    START_OR_SKIP(true);
    const auto started = std::chrono::steady_clock::now();
    const bool done = desktop_->waitUntil(
        started + 60s, [](const xcb_generic_event_t&) { return false; }, [] { return false; },
        [&] { session_.reset(); });
    EXPECT_FALSE(done);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// Without a window manager nobody says which window is active; windows still move, by the server.
TEST_F(X11WindowsTest, WithoutAWindowManager) {
    START_OR_SKIP(false);
    const auto window = session_->createWindow(100, 120, 400, 300, "Bare", 4343);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(accessibility_->focusedWindow(elementFor(4343)).error(), AXError{AXError::Code::cannotComplete});
    const AXElement element = elementFor(4343, window);
    ASSERT_TRUE(accessibility_->setPosition(element, {10, 20}).has_value());
    ASSERT_TRUE(accessibility_->setSize(element, {300, 200}).has_value());
    EXPECT_EQ(session_->frame(window), (X11Session::Frame{10, 20, 300, 200}));
}

// A window once read is answered from what the server said since, without asking again; what
// another client does to it reaches those answers through the events.
TEST_F(X11WindowsTest, AWatchedWindowIsAnsweredFromTheEventsWithoutAsking) {
    START_OR_SKIP(false);
    const auto window = session_->createWindow(100, 120, 400, 300, "Kept", 4343);
    ASSERT_NE(window, 0u);
    const AXElement element = elementFor(4343, window);
    ASSERT_EQ(accessibility_->position(element), (Point{100, 120}));
    ASSERT_EQ(accessibility_->size(element), (Size{400, 300}));
    ASSERT_TRUE(accessibility_->setFrame(element, Rect{{60, 70}, {400, 300}}).has_value());
    x11::X11Screens screens(desktop_);
    ASSERT_EQ(screens.screens().size(), 1u);

    const auto asked = connection_->repliesAwaited();
    EXPECT_EQ(accessibility_->position(element), (Point{60, 70}));
    EXPECT_EQ(accessibility_->size(element), (Size{400, 300}));
    EXPECT_EQ(screens.screens().size(), 1u);
    EXPECT_EQ(connection_->repliesAwaited(), asked);

    // One request moves and sizes it, and what it is then needs no question either.
    ASSERT_TRUE(accessibility_->setFrame(element, Rect{{30, 40}, {320, 240}}).has_value());
    EXPECT_EQ(session_->frame(window), (X11Session::Frame{30, 40, 320, 240}));
    EXPECT_EQ(connection_->repliesAwaited(), asked);
    EXPECT_EQ(accessibility_->position(element), (Point{30, 40}));
    EXPECT_EQ(accessibility_->size(element), (Size{320, 240}));
    EXPECT_EQ(connection_->repliesAwaited(), asked);

    // Another client moves it and names a new owner: the answers follow.
    auto other = x11::Connection::open(session_->display());
    ASSERT_TRUE(other.has_value()) << other.error();
    const std::uint32_t place[] = {500, 60, 250, 150};
    xcb_configure_window((*other)->raw(), window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         place);
    const std::uint32_t owner = 4444;
    xcb_change_property((*other)->raw(), XCB_PROP_MODE_REPLACE, window, (*other)->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &owner);
    (*other)->flush();
    EXPECT_TRUE(session_->waitUntil([&] {
        return accessibility_->position(element) == Point{500, 60} &&
               accessibility_->size(element) == Size{250, 150};
    }));
    EXPECT_TRUE(session_->waitUntil([&] {
        const auto owner = desktop_->owner(window, 5s);
        return owner && *owner == std::optional<ProcessID>(4444);
    }));

    // Gone, it is gone at once rather than remembered.
    session_->destroyWindow(window);
    EXPECT_TRUE(session_->waitUntil([&] {
        const auto position = accessibility_->position(element);
        return !position && position.error() == AXError{AXError::Code::invalidElement};
    }));
}

// A window without _NET_WM_PID is known by its X client, which X-Resource names: asked once for a
// watched window, not again by every command that looks for the window's owner, and forgotten
// with the window.
TEST_F(X11WindowsTest, AWatchedWindowsClientIsAskedForOnce) {
    START_OR_SKIP(false);
    const auto window = session_->createWindow(100, 120, 400, 300, "Unnamed");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session_->property(window, "_NET_WM_PID").empty());
    desktop_->watch(window);
    const auto own = std::optional<ProcessID>(static_cast<ProcessID>(::getpid()));
    ASSERT_EQ(desktop_->owner(window, 5s).value(), own);

    const auto asked = connection_->repliesAwaited();
    for (int command = 0; command < 3; ++command) EXPECT_EQ(desktop_->owner(window, 5s).value(), own);
    EXPECT_EQ(connection_->repliesAwaited(), asked);

    session_->destroyWindow(window);
    EXPECT_TRUE(session_->waitUntil([&] {
        const auto owner = desktop_->owner(window, 5s);
        return !owner && owner.error() == x11::Desktop::Failure::gone;
    }));
}

// A window that becomes active is looked up off the main thread once; the frontmost lookups of the
// commands that follow (on the main thread) ask the server nothing more, X-Resource included.
TEST_F(X11WindowsTest, TheActiveWindowsOwnerIsAskedForOnceAtItsActivation) {
    START_OR_SKIP(true);
    ManualMainLoop loop;
    auto driver = std::make_shared<WakingDriver>();
    mainQueue().setDriver(driver);
    auto backends = x11::windowBackends(connection_, std::make_shared<LinuxWorkspace>("/nonexistent"),
                                        std::make_shared<SimSessionEvents>());
    std::vector<std::optional<ProcessID>> seen;
    ScopedConnection observing =
        backends.sessionEvents->observeDidActivateApplication([&](std::optional<RunningApplication> application) {
            seen.push_back(application ? std::optional(application->processIdentifier) : std::nullopt);
        });
    const auto own = std::optional<ProcessID>(static_cast<ProcessID>(::getpid()));
    const auto window = session_->createWindow(100, 120, 400, 300, "Unnamed");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session_->property(window, "_NET_WM_PID").empty());
    ASSERT_TRUE(waitUntilActive(window));
    ASSERT_TRUE(driver->runUntil(loop, [&] { return !seen.empty(); }));
    ASSERT_EQ(seen.back(), own);

    const auto asked = connection_->repliesAwaited();
    EXPECT_EQ(backends.workspace->frontmostProcessIdentifier(), own);
    const auto frontmost = backends.workspace->frontmostApplication();
    ASSERT_TRUE(frontmost.has_value());
    EXPECT_EQ(frontmost->processIdentifier, *own);
    EXPECT_EQ(connection_->repliesAwaited(), asked);

    observing = {};
    backends = {};
    mainQueue().setDriver(nullptr);
}

// Under a window manager the frame, its decorations and the window's states are kept too, and
// follow what the window manager does on another client's request.
TEST_F(X11WindowsTest, AWatchedWindowFollowsTheWindowManager) {
    START_OR_SKIP(true);
    const auto window = session_->createWindow(100, 120, 400, 300, "Followed", 4343);
    ASSERT_NE(window, 0u);
    const AXElement element = elementFor(4343, window);
    // Asked as soon as the window shows, while openbox may still be placing it.
    ASSERT_TRUE(accessibility_->setFrame(element, Rect{{200, 150}, {500, 350}}).has_value());
    EXPECT_EQ(session_->frame(window), (X11Session::Frame{200, 150, 500, 350}));
    EXPECT_EQ(accessibility_->position(element), (Point{200, 150}));
    EXPECT_EQ(accessibility_->size(element), (Size{500, 350}));
    // Moved again, as a shortcut moves it, it waits for no reply: the answer is in the events.
    const auto asked = connection_->repliesAwaited();
    ASSERT_TRUE(accessibility_->setFrame(element, Rect{{0, 24}, {640, 736}}).has_value());
    EXPECT_EQ(connection_->repliesAwaited(), asked);
    EXPECT_EQ(session_->frame(window), (X11Session::Frame{0, 24, 640, 736}));

    const auto maxV = session_->atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const auto maxH = session_->atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    session_->sendRequest(window, "_NET_WM_STATE", {1, maxV, maxH, 2});
    ASSERT_TRUE(session_->waitUntil([&] { return session_->frame(window)->width == 1280; }));
    EXPECT_TRUE(session_->waitUntil([&] {
        const auto frame = session_->frame(window);
        return frame && accessibility_->position(element) == Point{static_cast<double>(frame->x),
                                                                    static_cast<double>(frame->y)} &&
               accessibility_->size(element) == Size{static_cast<double>(frame->width),
                                                     static_cast<double>(frame->height)};
    }));
    // The state comes in a property change of its own, which may reach the program after the frame.
    const auto isMaximised = [&] {
        const auto state = desktop_->state(window, 5s);
        return state && state->maximizedVertically && state->maximizedHorizontally;
    };
    session_->waitUntil(isMaximised, 10s);
    const auto state = desktop_->state(window, 5s);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->maximizedVertically && state->maximizedHorizontally);
}

TEST_F(X11WindowsTest, ScreensAndTheWorkAreaTheWindowManagerLeaves) {
    START_OR_SKIP(true);
    x11::X11Screens screens(desktop_);
    const auto all = screens.screens();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].frame, (Rect{{0, 0}, {1280, 800}}));
    // The panels' margins: 24 at the top, 40 at the bottom; screen space counts y up.
    EXPECT_EQ(all[0].visibleFrame, (Rect{{0, 40}, {1280, 736}}));
    EXPECT_EQ(screens.mainScreen(), all[0]);
}

TEST_F(X11WindowsTest, WithoutPanelsTheWholeScreenIsVisible) {
    START_OR_SKIP(false);
    x11::X11Screens screens(desktop_);
    const auto all = screens.screens();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].frame, (Rect{{0, 0}, {1280, 800}}));
    EXPECT_EQ(all[0].visibleFrame, all[0].frame);
    EXPECT_EQ(screens.mainScreen(), all[0]);
}

TEST_F(X11WindowsTest, WindowsOnScreenFrontToBackAndTheFrontmostApplication) {
    START_OR_SKIP(true);
    const auto back = session_->createWindow(100, 120, 400, 300, "Back", 4242);
    const auto front = session_->createWindow(300, 200, 300, 200, "Front", 4343);
    const auto minimised = session_->createWindow(50, 60, 200, 100, "Minimised", 4444);
    ASSERT_NE(minimised, 0u);
    ASSERT_TRUE(minimise(minimised));
    // The window manager moves the focus off the window it iconified before ours is asked for.
    session_->waitUntil([&] { return activeWindow() != minimised; });
    session_->sendRequest(front, "_NET_ACTIVE_WINDOW", {2, 0, 0});
    ASSERT_TRUE(waitUntilActive(front));

    const auto windows = workspace_->onScreenWindows();
    ASSERT_EQ(windows.size(), 2u);
    const auto frame = [&](std::uint32_t window) {
        const auto box = *session_->frame(window);
        // Screen space: y up from the bottom of the 800-pixel-high screen.
        return Rect{{static_cast<double>(box.x), static_cast<double>(800 - box.y - box.height)},
                    {static_cast<double>(box.width), static_cast<double>(box.height)}};
    };
    EXPECT_EQ(windows[0], (WindowInfo{front, 4343, "PelloryTest", frame(front), 0}));
    EXPECT_EQ(windows[1], (WindowInfo{back, 4242, "PelloryTest", frame(back), 0}));

    // A loaded window manager may still be moving the focus off the window it iconified.
    std::optional<RunningApplication> frontmost;
    session_->waitUntil([&] {
        frontmost = workspace_->frontmostApplication();
        return frontmost && frontmost->processIdentifier == 4343;
    });
    ASSERT_TRUE(frontmost.has_value());
    EXPECT_EQ(*frontmost, (RunningApplication{4343, std::nullopt, "PelloryTest", true}));
}

// Naming a window's application asks about its owner alone: no scan of every process, once per
// owner in the window list.
TEST_F(X11WindowsTest, AWindowsApplicationIsLookedUpByItsOwnerAlone) {
    START_OR_SKIP(true);
    auto base = std::make_shared<CountingWorkspace>();
    std::vector<x11::WindowOwner> asked;
    x11::X11Workspace workspace(base, desktop_, [&](const x11::WindowOwner& owner) {
        asked.push_back(owner);
        return std::optional(RunningApplication{owner.pid, "org.example.App" + std::to_string(owner.pid),
                                                "App " + std::to_string(owner.pid)});
    });
    const auto first = session_->createWindow(100, 120, 400, 300, "First", 4242);
    const auto second = session_->createWindow(300, 200, 300, 200, "Second", 4343);
    ASSERT_NE(first, 0u);
    // The window manager activates the newest window once it is mapped; only then is it asked for another.
    ASSERT_TRUE(waitUntilActive(session_->createWindow(500, 300, 200, 200, "Sibling", 4343)));
    session_->sendRequest(second, "_NET_ACTIVE_WINDOW", {2, 0, 0});
    ASSERT_TRUE(waitUntilActive(second));

    EXPECT_EQ(workspace.frontmostApplication(), (RunningApplication{4343, "org.example.App4343", "App 4343", true}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].pid, 4343);
    EXPECT_EQ(asked[0].className, "PelloryTest");
    asked.clear();
    const auto windows = workspace.onScreenWindows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[2].ownerName, "App 4242");
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(base->scans, 0);
}

// Quitting a program asks each of its windows to close, through the window manager; the program
// may refuse (these windows stay, as one with unsaved work would). Other programs' windows are
// not asked, and nothing is asked of a program without a window here, nor of this one.
TEST_F(X11WindowsTest, QuitAsksEachOfTheProgramsWindowsToClose) {
    START_OR_SKIP(true);
    const auto first = session_->createWindow(100, 120, 400, 300, "First", 4242);
    const auto other = session_->createWindow(300, 200, 300, 200, "Other", 4343);
    const auto second = session_->createWindow(500, 300, 200, 200, "Second", 4242);
    ASSERT_NE(second, 0u);

    EXPECT_TRUE(workspace_->terminate(4242));
    ASSERT_TRUE(session_->waitUntil([&] { return session_->closeRequests().size() == 2; }));
    auto asked = session_->closeRequests();
    std::ranges::sort(asked);
    auto expected = std::vector<std::uint32_t>{first, second};
    std::ranges::sort(expected);
    EXPECT_EQ(asked, expected);
    EXPECT_TRUE(session_->frame(first).has_value());
    EXPECT_TRUE(session_->frame(other).has_value());

    EXPECT_FALSE(workspace_->terminate(5555));
    EXPECT_FALSE(workspace_->terminate(getpid()));
    EXPECT_FALSE(workspace_->terminate(1));
    // The window manager itself is no program to quit: the desktop names its process.
    EXPECT_EQ(workspace_->windowManagerProcess(), session_->windowManagerPid());
}

// Without a window manager the request goes to the window itself.
TEST_F(X11WindowsTest, WithoutAWindowManagerQuitAsksTheWindowItself) {
    START_OR_SKIP(false);
    const auto window = session_->createWindow(100, 120, 400, 300, "Lone", 4242);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(workspace_->terminate(4242));
    ASSERT_TRUE(session_->waitUntil([&] { return !session_->closeRequests().empty(); }));
    EXPECT_EQ(session_->closeRequests(), std::vector<std::uint32_t>{window});
}

// Activation raises the program's most recent window, a minimised one too; a program without a
// window here cannot be activated.
TEST_F(X11WindowsTest, ActivationRaisesTheProgramsMostRecentWindow) {
    START_OR_SKIP(true);
    const auto older = session_->createWindow(100, 120, 400, 300, "Older", 4242);
    const auto other = session_->createWindow(300, 200, 300, 200, "Other", 4343);
    ASSERT_TRUE(waitUntilActive(other));
    const auto newer = session_->createWindow(500, 300, 200, 200, "Newer", 4242);
    ASSERT_TRUE(waitUntilActive(newer));
    ASSERT_NE(older, 0u);

    EXPECT_TRUE(workspace_->activate(4343));
    EXPECT_TRUE(waitUntilActive(other));
    EXPECT_TRUE(workspace_->activate(4242));
    EXPECT_TRUE(waitUntilActive(newer));

    ASSERT_TRUE(minimise(other));
    EXPECT_TRUE(workspace_->activate(4343));
    EXPECT_TRUE(waitUntilActive(other));

    EXPECT_FALSE(workspace_->activate(5555));
}

// A copy's source is the program that holds the CLIPBOARD selection, found through the
// selection window's client (X-Resource), whichever window has the focus; here a second
// connection of this process, whose executable a fixture's desktop entry runs.
TEST_F(X11WindowsTest, TheClipboardsOwnerIsTheClientThatHoldsTheSelectionNotTheFocusedWindow) {
    START_OR_SKIP(true);
    // The owner's process and entry are read as a worker reads them.
    pellory::platform::testing::ActingAsWorker worker;
    namespace fs = std::filesystem;
    pellory::platform::testing::TemporaryHome home;
    const auto pid = std::to_string(::getpid());
    pellory::platform::testing::writeFixtureFile(home.path() / "data/applications/org.keepassxc.KeePassXC.desktop",
                                                 "[Desktop Entry]\nName=KeePassXC\nExec=keepassxc %f\n");
    pellory::platform::testing::writeFixtureFile(home.path() / "bin/keepassxc", "");
    fs::create_directories(home.path() / "proc" / pid);
    fs::create_symlink(home.path() / "bin/keepassxc", home.path() / "proc" / pid / "exe");
    pellory::platform::testing::writeFixtureFile(home.path() / "proc/4343/comm", "editor\n");
    const std::map<std::string, std::string> variables = {{"XDG_DATA_HOME", (home.path() / "data").string()},
                                                          {"XDG_DATA_DIRS", (home.path() / "none").string()},
                                                          {"PATH", (home.path() / "bin").string()}};
    auto base = std::make_shared<LinuxWorkspace>(home.path() / "proc", [variables](const std::string& name) {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    x11::X11Workspace workspace(base, desktop_, [base](const x11::WindowOwner& owner) {
        return base->application(owner.pid, WindowClass{owner.instance, owner.className});
    });

    const auto editor = session_->createWindow(100, 120, 400, 300, "Editor", 4343);
    ASSERT_TRUE(waitUntilActive(editor));
    EXPECT_FALSE(workspace.clipboardOwner()) << "nobody holds the clipboard yet";
    EXPECT_FALSE(workspace.clipboardOwnerWindow());

    auto holder = x11::Connection::open(session_->display());
    ASSERT_TRUE(holder.has_value()) << holder.error();
    auto* raw = (*holder)->raw();
    const xcb_window_t window = xcb_generate_id(raw);
    xcb_create_window(raw, XCB_COPY_FROM_PARENT, window, (*holder)->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(raw, window, (*holder)->atom("CLIPBOARD"), XCB_CURRENT_TIME);
    // A round trip on the holder's connection: the server has taken the selection.
    std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));

    EXPECT_EQ(workspace.clipboardOwnerWindow(), std::optional<std::uint64_t>(window));
    const auto owner = workspace.clipboardOwner();
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->processIdentifier, ::getpid());
    EXPECT_EQ(owner->bundleIdentifier, "org.keepassxc.KeePassXC");
    EXPECT_EQ(owner->localizedName, "KeePassXC");
    const auto frontmost = workspace.frontmostApplication();
    ASSERT_TRUE(frontmost.has_value());
    EXPECT_EQ(frontmost->processIdentifier, 4343) << "the focus stays with the editor";
    EXPECT_EQ(frontmost->localizedName, "editor");

    holder->reset();
    EXPECT_TRUE(session_->waitUntil([&] { return !workspace.clipboardOwner(); }))
        << "the selection goes with its holder's connection";
}

// A copy made with a command-line tool: the selection's client is the tool, which may have forked
// to the background so that the process that connected is gone. The copy's owner is the tool
// or unknown, never the editor that has the focus (whose name would let a password copied by a
// command-line password manager through xclip pass as the editor's).
TEST_F(X11WindowsTest, AClipboardHolderWhoseProgramIsUnknownIsNeverTheFocusedOne) {
    START_OR_SKIP(true);
    pellory::platform::testing::ActingAsWorker worker;
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool holderRuns;  // the client's process, as /proc shows it
        std::optional<std::string> localizedName;
        ProcessID pid;
    };
    const Case cases[] = {
        {"xclip still running", true, "xclip", ::getpid()},
        {"the process that connected has gone", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pellory::platform::testing::TemporaryHome home;
        const auto proc = home.path() / "proc";
        pellory::platform::testing::writeFixtureFile(proc / "4343/comm", "mousepad\n");
        if (c.holderRuns) {
            const auto own = proc / std::to_string(::getpid());
            pellory::platform::testing::writeFixtureFile(own / "comm", "xclip\n");
            fs::create_symlink("/usr/bin/xclip", own / "exe");
        }
        auto base = std::make_shared<LinuxWorkspace>(proc, [&](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_DATA_DIRS" || name == "XDG_DATA_HOME") return (home.path() / "none").string();
            return std::nullopt;
        });
        x11::X11Workspace workspace(base, desktop_, [base](const x11::WindowOwner& owner) {
            return base->application(owner.pid, WindowClass{owner.instance, owner.className});
        });
        const auto editor = session_->createWindow(100, 120, 400, 300, "Mousepad", 4343);
        ASSERT_TRUE(waitUntilActive(editor));

        pellory::platform::testing::SelectionOwner holder(session_->display(), "CLIPBOARD", "from a pipe");
        ASSERT_TRUE(holder.owns());
        const auto owner = workspace.clipboardOwner();
        ASSERT_TRUE(owner.has_value()) << "the window system names a holder";
        EXPECT_EQ(owner->localizedName, c.localizedName);
        EXPECT_EQ(owner->bundleIdentifier, std::nullopt);
        EXPECT_EQ(owner->processIdentifier, c.pid);
        EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, 4343) << "the focus stays with the editor";
    }
}

// The next and previous desktop, round at the ends, as a pager asks; with one desktop there is
// nowhere to go.
TEST_F(X11WindowsTest, AdjacentDesktopsWrapRound) {
    START_OR_SKIP(true);
    const auto current = [&] {
        const auto value = session_->property(session_->root(), "_NET_CURRENT_DESKTOP");
        return value.empty() ? 99u : value.front();
    };
    EXPECT_FALSE(workspace_->showAdjacentDesktop(1));
    session_->sendRequest(session_->root(), "_NET_NUMBER_OF_DESKTOPS", {3});
    ASSERT_TRUE(session_->waitUntil(
        [&] { return session_->property(session_->root(), "_NET_NUMBER_OF_DESKTOPS") == std::vector<std::uint32_t>{3}; }));
    const struct {
        int step;
        std::uint32_t expected;
    } steps[] = {{1, 1}, {1, 2}, {1, 0}, {-1, 2}, {-1, 1}};
    for (const auto& step : steps) {
        EXPECT_TRUE(workspace_->showAdjacentDesktop(step.step));
        EXPECT_TRUE(session_->waitUntil([&] { return current() == step.expected; })) << step.step << " to " << step.expected;
    }
}

// The window manager activating a window of another program reaches the observers, as does an
// activation the inner backend reports; focus moving within one program's windows does not.
TEST_F(X11WindowsTest, ActivationsReachTheObservers) {
    START_OR_SKIP(true);
    ManualMainLoop loop;
    auto driver = std::make_shared<WakingDriver>();
    mainQueue().setDriver(driver);
    auto inner = std::make_shared<SimSessionEvents>();
    auto backends = x11::windowBackends(connection_, std::make_shared<LinuxWorkspace>("/nonexistent"), inner);
    std::vector<std::optional<ProcessID>> seen;
    ScopedConnection observing =
        backends.sessionEvents->observeDidActivateApplication([&](std::optional<RunningApplication> application) {
            seen.push_back(application ? std::optional(application->processIdentifier) : std::nullopt);
        });

    const auto first = session_->createWindow(100, 120, 400, 300, "First", 4242);
    ASSERT_TRUE(waitUntilActive(first));
    EXPECT_TRUE(driver->runUntil(loop, [&] { return seen.size() == 1; }));
    const auto second = session_->createWindow(300, 200, 300, 200, "Second", 4343);
    ASSERT_TRUE(waitUntilActive(second));
    EXPECT_TRUE(driver->runUntil(loop, [&] { return seen.size() == 2; }));
    const auto sibling = session_->createWindow(500, 300, 200, 200, "Sibling", 4343);
    ASSERT_TRUE(waitUntilActive(sibling));
    session_->sendRequest(first, "_NET_ACTIVE_WINDOW", {2, 0, 0});
    ASSERT_TRUE(waitUntilActive(first));
    EXPECT_TRUE(driver->runUntil(loop, [&] { return seen.size() == 3; }));
    inner->postDidActivateApplication(RunningApplication{77, "org.example.Other", "Other", true});
    EXPECT_TRUE(driver->runUntil(loop, [&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (std::vector<std::optional<ProcessID>>{4242, 4343, 4242, 77}));

    observing = {};
    backends = {};
    mainQueue().setDriver(nullptr);
}

}  // namespace
