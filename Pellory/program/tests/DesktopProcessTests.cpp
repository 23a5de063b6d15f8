// The real program on a real X server under a real window manager (openbox), with bindings the
// test writes: the test types and clicks through XTEST as the user would, and reads back what
// happened to its own window.
#include <gtest/gtest.h>

#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "Pellory/program/tests/KeystrokeTable.h"
#include "Pellory/testing/ProgramPreferences.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SelectionOwner.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/VirtualInputDevice.h"
#include "PlatformKit/testing/X11Session.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::RunningProcess;
using platform::testing::X11Session;
using Frame = X11Session::Frame;

constexpr const char* started = "Started: the engines and the windows of the first launch are up";

// Keysyms.
constexpr std::uint32_t controlKey = 0xffe3;
constexpr std::uint32_t altKey = 0xffe9;
constexpr std::uint32_t leftKey = 0xff51;
constexpr std::uint32_t downKey = 0xff54;
constexpr std::uint32_t cKey = 0x63;
constexpr std::uint32_t kKey = 0x6b;
constexpr std::uint32_t vKey = 0x76;
constexpr std::uint32_t returnKey = 0xff0d;
constexpr std::uint16_t controlMask = 4;  // ControlMask in a press's state

// The bindings: virtual key codes of the US layout, modifiers as stored (control 8, option 4).
constexpr const char* bindings = R"({
  "schemaVersion": 1,
  "mappings": [
    {"id": "00000000-0000-0000-0000-000000000001", "isEnabled": true, "name": "",
     "trigger": {"hotkey": {"_0": {"keyCode": 123, "modifiers": 12}}},
     "action": {"window": {"_0": "leftHalf"}}},
    {"id": "00000000-0000-0000-0000-000000000002", "isEnabled": true, "name": "",
     "trigger": {"hotkey": {"_0": {"keyCode": 125, "modifiers": 12}}},
     "action": {"window": {"_0": "restore"}}},
    {"id": "00000000-0000-0000-0000-000000000003", "isEnabled": true, "name": "",
     "trigger": {"hotkey": {"_0": {"keyCode": 40, "modifiers": 12}}},
     "action": {"sendKeystroke": {"_0": {"keyCode": 8, "modifiers": 8}}}},
    {"id": "00000000-0000-0000-0000-000000000004", "isEnabled": true, "name": "",
     "trigger": {"hotkey": {"_0": {"keyCode": 8, "modifiers": 8}}},
     "action": {"window": {"_0": "rightHalf"}}},
    {"id": "00000000-0000-0000-0000-000000000005", "isEnabled": true, "name": "",
     "trigger": {"mouseGesture": {"_0": {"strokes": ["up"]}}},
     "action": {"window": {"_0": "topHalf"}}},
    {"id": "00000000-0000-0000-0000-000000000006", "isEnabled": true, "name": "",
     "trigger": {"gesture": {"_0": {"fingerCount": 3, "kind": "swipe", "direction": "left"}}},
     "action": {"window": {"_0": "leftHalf"}}},
    {"id": "00000000-0000-0000-0000-000000000007", "isEnabled": true, "name": "",
     "trigger": {"hotkey": {"_0": {"keyCode": 9, "modifiers": 12}}},
     "action": {"showClipboardHistory": {}}}
  ]
})";

class DesktopProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        x_ = X11Session::start(&why);
        if (!x_) GTEST_SKIP() << why;
        if (!x_->startWindowManager(&why)) GTEST_SKIP() << why;
        fs::create_directories(supportFolder());
        std::ofstream(supportFolder() / "mappings.json") << bindings;
        // No welcome window: opening at the start, it could take the focus from the test's window.
        pellory::testing::writeProgramPreferences(home_.path(),
                                                  {{"hasCompletedWelcome", platform::PropertyValue(true)}});
        if (HasFatalFailure()) return;
        beforeLaunch();
        if (HasFatalFailure() || IsSkipped()) return;
        program_ = std::make_unique<RunningProcess>(
            fs::path(PELLORY_PROGRAM), std::vector<std::string>{},
            std::map<std::string, std::string>{{"DISPLAY", x_->display()},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"XDG_SESSION_TYPE", "x11"},
                                               {"HOME", home_.path().string()},
                                               {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                               {"XDG_RUNTIME_DIR", home_.path().string()},
                                               {"PATH", "/usr/bin:/bin"},
                                               // The readiness lines are info lines.
                                               {"PELLORY_LOG_LEVEL", "info"}});
        ASSERT_TRUE(program_->waitForError(started)) << program_->standardError();
        // Without a tray the program opens its settings window before it starts; the user's own
        // window comes after it and takes the focus.
        ASSERT_TRUE(x_->waitUntil([&] {
            const auto active = x_->property(x_->root(), "_NET_ACTIVE_WINDOW");
            return !active.empty() && active.front() != 0 &&
                   x_->property(active.front(), "_NET_WM_PID") ==
                       std::vector<std::uint32_t>{static_cast<std::uint32_t>(program_->pid())};
        })) << "the settings window never became active";
        window_ = x_->createWindow(200, 150, 400, 300, "Pellory test", ::getpid());
        ASSERT_NE(window_, 0u);
        x_->sendRequest(window_, "_NET_ACTIVE_WINDOW", {2, 0, 0});
        ASSERT_TRUE(x_->waitUntil([&] {
            return x_->property(x_->root(), "_NET_ACTIVE_WINDOW") == std::vector<std::uint32_t>{window_};
        })) << "the test window never became active";
        const auto frame = x_->frame(window_);
        ASSERT_TRUE(frame);
        placed_ = *frame;
    }

    // What the desktop holds before the program starts.
    virtual void beforeLaunch() {}

    void TearDown() override {
        if (!program_) return;
        program_->signal(SIGTERM);
        const auto exit = program_->waitForExit();
        ASSERT_TRUE(exit) << "the program did not quit\n" << program_->standardError();
        EXPECT_EQ(*exit, RunningProcess::Exit{}) << program_->standardError();
        if (HasFailure()) ADD_FAILURE() << "the program said:\n" << program_->standardError();
    }

    fs::path supportFolder() const { return home_.path() / "data" / "com.veskor.pellory"; }
    std::string log() const { return platform::testing::readFixtureFile(supportFolder() / "pellory.log"); }
    bool waitForLog(const std::string& text) {
        return x_->waitUntil([&] { return log().find(text) != std::string::npos; });
    }

    // The usable part of the one monitor, as the window manager publishes it.
    Frame workArea() {
        auto area = x_->property(x_->root(), "_NET_WORKAREA");
        area.resize(4, 0);
        return Frame{static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                     static_cast<int>(area[3])};
    }
    Frame leftHalf() {
        const auto area = workArea();
        return Frame{area.x, area.y, area.width / 2, area.height};
    }
    bool waitForFrame(const Frame& expected) {
        return x_->waitUntil([&] { return x_->frame(window_) == expected; });
    }
    std::string describe(const std::optional<Frame>& frame) const {
        if (!frame) return "no frame";
        return std::to_string(frame->x) + "," + std::to_string(frame->y) + " " + std::to_string(frame->width) + "x" +
               std::to_string(frame->height);
    }
    std::string report() { return "the window is at " + describe(x_->frame(window_)) + "\n" + log(); }

    int keycode(std::uint32_t keysym) {
        const auto codes = x_->keycodes({keysym});
        return codes.empty() ? -1 : codes.front();
    }
    bool sawPress(bool isKey, int detail, std::uint16_t state = 0) {
        const auto& input = x_->input();
        return std::any_of(input.begin(), input.end(), [&](const X11Session::Input& press) {
            return press.window == window_ && press.isKey == isKey && press.detail == detail &&
                   (press.state & state) == state;
        });
    }

    platform::testing::TemporaryHome home_;
    std::unique_ptr<X11Session> x_;
    std::unique_ptr<RunningProcess> program_;
    std::uint32_t window_ = 0;
    Frame placed_;
};

TEST_F(DesktopProcess, AShortcutMovesTheWindowToTheLeftHalfAndRestoreBringsItBack) {
    ASSERT_TRUE(x_->pressChord({controlKey, altKey, leftKey}));
    ASSERT_TRUE(waitForFrame(leftHalf())) << "expected " << describe(leftHalf()) << "; " << report();
    EXPECT_FALSE(sawPress(true, keycode(leftKey))) << "the shortcut's arrow reached the window";

    ASSERT_TRUE(x_->pressChord({controlKey, altKey, downKey}));
    ASSERT_TRUE(waitForFrame(placed_)) << "expected " << describe(placed_) << "; " << report();
}

// A maximised window leaves that state to take the left half, and its frame is the half exactly.
TEST_F(DesktopProcess, AMaximisedWindowLeavesThatStateForTheLeftHalf) {
    const auto vertical = x_->atom("_NET_WM_STATE_MAXIMIZED_VERT"),
               horizontal = x_->atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    x_->sendRequest(window_, "_NET_WM_STATE", {1, vertical, horizontal, 2});
    ASSERT_TRUE(waitForFrame(workArea())) << "openbox did not maximise the window; " << report();

    ASSERT_TRUE(x_->pressChord({controlKey, altKey, leftKey}));
    ASSERT_TRUE(waitForFrame(leftHalf())) << "expected " << describe(leftHalf()) << "; " << report();
    const auto state = x_->property(window_, "_NET_WM_STATE");
    EXPECT_EQ(std::count(state.begin(), state.end(), vertical) + std::count(state.begin(), state.end(), horizontal), 0);
}

// The keystroke action's Ctrl+C reaches the window as exactly Ctrl+C while the user still holds
// the shortcut's Ctrl+Alt; Ctrl+C is bound too, but what the program posts fires no binding. The
// later shortcut is the point after which that binding would have run.
TEST_F(DesktopProcess, AKeystrokeActionReachesTheWindowAndFiresNoBinding) {
    ASSERT_TRUE(x_->holdKeys({controlKey, altKey, kKey}));
    ASSERT_TRUE(x_->waitUntil([&] { return sawPress(true, keycode(cKey)); })) << "the window never saw C\n" << log();
    const auto& input = x_->input();
    const auto c = std::find_if(input.begin(), input.end(), [&](const X11Session::Input& press) {
        return press.window == window_ && press.isKey && press.detail == keycode(cKey);
    });
    EXPECT_EQ(c->state & 0xff, controlMask) << "the window saw C with modifier state " << c->state;
    ASSERT_TRUE(x_->releaseKeys({controlKey, altKey, kKey}));

    ASSERT_TRUE(x_->pressChord({controlKey, altKey, leftKey}));
    ASSERT_TRUE(waitForFrame(leftHalf())) << report();
    ASSERT_TRUE(waitForLog("running Left Half")) << log();
    EXPECT_EQ(log().find("Right Half"), std::string::npos) << log();
}

// A drawn stroke fires its gesture and never reaches the window; a plain right click does.
TEST_F(DesktopProcess, ARightButtonStrokeFiresItsGestureAndAPlainRightClickReachesTheWindow) {
    const int centreX = placed_.x + placed_.width / 2, centreY = placed_.y + placed_.height / 2;
    x_->movePointer(centreX, centreY);
    x_->pressButton(3);
    for (int step = 1; step <= 10; ++step) x_->movePointer(centreX, centreY - step * 15);
    x_->releaseButton(3);
    const auto area = workArea();
    const Frame topHalf{area.x, area.y, area.width, area.height / 2};
    ASSERT_TRUE(waitForFrame(topHalf)) << "expected " << describe(topHalf) << "; " << report();
    EXPECT_FALSE(sawPress(false, 3)) << "the stroke's press reached the window";

    const auto moved = *x_->frame(window_);
    x_->click(moved.x + moved.width / 2, moved.y + moved.height / 2, 3);
    ASSERT_TRUE(x_->waitUntil([&] { return sawPress(false, 3); })) << "the right click never reached the window\n"
                                                                   << log();
}

// Alt with the right button is openbox's own resize drag: the mouse gesture leaves it alone,
// and the window grows under the pointer.
TEST_F(DesktopProcess, OpenboxsAltRightDragStillResizesTheWindow) {
    ASSERT_TRUE(waitForLog("mouse gestures watching")) << log();
    const int startX = placed_.x + placed_.width - 20, startY = placed_.y + placed_.height - 20;
    x_->movePointer(startX, startY);
    ASSERT_TRUE(x_->holdKeys({altKey}));
    x_->pressButton(3);
    // openbox starts the resize once it has handled the press: creep until the frame follows.
    int x = startX, y = startY;
    const bool grew = x_->waitUntil([&] {
        x_->movePointer(x += 4, y += 3);
        const auto frame = x_->frame(window_);
        return frame && frame->width > placed_.width + 20 && frame->height > placed_.height + 10;
    });
    x_->releaseButton(3);
    ASSERT_TRUE(x_->releaseKeys({altKey}));
    ASSERT_TRUE(grew) << "openbox did not resize; " << report();
    EXPECT_FALSE(sawPress(false, 3)) << "the drag's press went to openbox, not the window";
    EXPECT_EQ(log().find("mouse gesture "), std::string::npos) << "no gesture ran\n" << log();
}

// Dragging the window by openbox's title bar to the left edge shows the program's preview of
// the left half, and the window takes that place on release.
TEST_F(DesktopProcess, ATitleBarDragToTheLeftEdgeShowsThePreviewAndSnapsOnRelease) {
    auto extents = x_->property(window_, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
    ASSERT_EQ(extents.size(), 4u);
    ASSERT_GT(extents[2], 4u) << "openbox drew no title bar";
    const int startX = placed_.x + placed_.width / 2, startY = placed_.y + static_cast<int>(extents[2]) / 2;
    x_->movePointer(startX, startY);
    x_->pressButton(1);
    // A hand moves slower than XTEST: openbox starts the move only once it has handled the press,
    // so the pointer creeps until the window follows.
    int x = startX;
    ASSERT_TRUE(x_->waitUntil([&] {
        x_->movePointer(x -= 2, startY);
        return x_->frame(window_)->x != placed_.x || x < startX - 100;
    }));
    ASSERT_NE(x_->frame(window_)->x, placed_.x) << "openbox did not move the window";
    for (x -= 40; x > 0; x -= 40) x_->movePointer(x, startY);

    // XTEST drags faster than the program reads where the window was at the press; a hand goes
    // on moving, so the pointer stays within the edge's zone but keeps moving the window until
    // the preview shows.
    const auto target = leftHalf();
    bool atEdge = false;
    std::uint32_t shown = 0;
    const auto preview = [&] {
        x_->movePointer((atEdge = !atEdge) ? 0 : 5, startY);
        for (const auto& window : x_->windows())
            if (window.pid == program_->pid() && window.viewable && window.x == target.x && window.y == target.y &&
                window.width == target.width && window.height == target.height)
                shown = window.id;
        return shown != 0;
    };
    ASSERT_TRUE(x_->waitUntil(preview)) << "no preview of " << describe(target) << " showed\n" << report();
    // A panel, as the desktop's notifications are: in no task bar nor pager.
    const auto states = x_->property(shown, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(states.begin(), states.end(), x_->atom(state)), states.end())
            << state << " (" << x_->atom(state) << ") among " << ::testing::PrintToString(states) << " of window "
            << shown;

    x_->releaseButton(1);
    ASSERT_TRUE(waitForFrame(target)) << "expected " << describe(target) << "; " << report();
}

// What the CLIPBOARD holds as UTF-8 text, asked for as any program asks; nothing when its owner
// did not answer within two seconds.
std::optional<std::string> clipboardText(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const auto close = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>(c, xcb_disconnect);
    if (xcb_connection_has_error(c)) return std::nullopt;
    const auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_atom_t clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"), into = atom("PELLORY_TEST_PASTE");
    const xcb_window_t window = xcb_generate_id(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(c, window, clipboard, utf8, into, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&wait, 1, 100);
        while (auto* event = xcb_poll_for_event(c)) {
            const bool notified = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            const auto property = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
            std::free(event);
            if (!notified) continue;
            if (property == XCB_ATOM_NONE) return std::nullopt;
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
            if (!reply) return std::nullopt;
            std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                             static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
            return text;
        }
        if (xcb_connection_has_error(c)) return std::nullopt;
    }
    return std::nullopt;
}

// Two copies in the history, the user's own window in front: Show clipboard history, by its
// shortcut, brings the settings window forward (the window manager's _NET_ACTIVE_WINDOW names it)
// with its search field taking what is typed, and Enter copies the entry the search picked.
TEST_F(DesktopProcess, TheClipboardHistoryComesForwardWithItsSearchAndEnterCopiesTheEntry) {
    const auto history = supportFolder() / "clipboard.json";
    const auto kept = [&](const std::string& text) {
        return x_->waitUntil(
            [&] { return platform::testing::readFixtureFile(history).find(text) != std::string::npos; });
    };
    {
        platform::testing::SelectionOwner first(x_->display(), "CLIPBOARD", {{"UTF8_STRING", {"apple pie"}}});
        ASSERT_TRUE(kept("apple pie")) << log();
    }
    platform::testing::SelectionOwner second(x_->display(), "CLIPBOARD", {{"UTF8_STRING", {"banana split"}}});
    ASSERT_TRUE(kept("banana split")) << log();
    ASSERT_EQ(clipboardText(x_->display()), "banana split");

    ASSERT_TRUE(x_->pressChord({controlKey, altKey, vKey}));
    ASSERT_TRUE(x_->waitUntil([&] {
        const auto active = x_->property(x_->root(), "_NET_ACTIVE_WINDOW");
        return !active.empty() && active.front() != 0 &&
               x_->property(active.front(), "_NET_WM_PID") ==
                   std::vector<std::uint32_t>{static_cast<std::uint32_t>(program_->pid())};
    })) << "the settings window never became active\n"
        << log();
    // a p p l e, then Enter: typed into the search, which leaves the apple's entry alone.
    for (std::uint32_t key : {0x61u, 0x70u, 0x70u, 0x6cu, 0x65u, returnKey}) ASSERT_TRUE(x_->pressKey(key));
    ASSERT_TRUE(x_->waitUntil([&] { return clipboardText(x_->display()) == "apple pie"; }))
        << "the clipboard holds " << clipboardText(x_->display()).value_or("nothing") << "\n"
        << log();
}

// Another program holds Ctrl+Alt+Left: the program says so, and its other shortcuts still work.
class DesktopProcessBesideAnotherGrab : public DesktopProcess {
protected:
    void beforeLaunch() override {
        constexpr std::uint16_t controlAlt = 4 | 8;  // ControlMask | Mod1Mask
        ASSERT_TRUE(x_->grabKey(leftKey, controlAlt));
    }
};

// The press of the held combination is the other program's alone: the binding does not act
// beside it, and the program's diagnostic log names the combination.
TEST_F(DesktopProcessBesideAnotherGrab, TheConflictIsLoggedTheHeldShortcutDoesNotActAndTheOthersStillWork) {
    ASSERT_TRUE(
        program_->waitForError("Conflict: X keycode " + std::to_string(keycode(leftKey)) + " with modifiers 12"))
        << program_->standardError();
    ASSERT_TRUE(waitForLog("Ctrl+Alt+Left is held by another program; its binding does not act")) << log();
    ASSERT_TRUE(x_->pressChord({controlKey, altKey, leftKey}));
    ASSERT_TRUE(x_->pressChord({controlKey, cKey}));
    const auto area = workArea();
    const Frame rightHalf{area.x + area.width / 2, area.y, area.width - area.width / 2, area.height};
    ASSERT_TRUE(waitForFrame(rightHalf)) << "expected " << describe(rightHalf) << "; " << report();
    // The log is written in order, in batches: once the later action's line is in it, the held
    // shortcut's would be too.
    ASSERT_TRUE(waitForLog("running Right Half")) << log();
    EXPECT_EQ(log().find("running Left Half"), std::string::npos) << "the held shortcut acted\n" << log();
}

// The keystroke actions' shortcuts, and those a carried modifier would fire.
class DesktopProcessKeystrokes : public DesktopProcess {
protected:
    void beforeLaunch() override {
        if (::access("/usr/bin/xterm", X_OK) != 0) GTEST_SKIP() << "xterm is not installed (package xterm).";
        pellory::testing::writeKeystrokeMappings(supportFolder());
    }

    // xterm as a terminal, or under another name and class as a plain window, in front.
    std::unique_ptr<platform::testing::RawTerminal> open(bool terminal, std::size_t count) {
        fs::path program = "/usr/bin/xterm";
        std::vector<std::string> leading{"-e"};
        if (!terminal) {
            program = home_.path() / "plain-window";
            fs::copy_file("/usr/bin/xterm", program, fs::copy_options::overwrite_existing);
            leading = {"-class", "PlainWindow", "-e"};
        }
        auto receiver = platform::testing::RawTerminal::start(
            [&](const std::vector<std::string>& arguments) {
                return std::make_unique<RunningProcess>(
                    program, arguments,
                    std::map<std::string, std::string>{{"DISPLAY", x_->display()}, {"PATH", "/usr/bin:/bin"}});
            },
            home_.path(), count, leading);
        if (!receiver) return nullptr;
        const auto pid = receiver->process().pid();
        const auto shown = x_->waitForWindow([&](const X11Session::Window& window) {
            return window.pid == pid && window.viewable && !window.overrideRedirect;
        });
        if (!shown) return nullptr;
        x_->sendRequest(shown->id, "_NET_ACTIVE_WINDOW", {2, 0, 0});
        if (!x_->waitUntil([&] {
                return x_->property(x_->root(), "_NET_ACTIVE_WINDOW") == std::vector<std::uint32_t>{shown->id};
            }))
            return nullptr;
        return receiver;
    }

    pellory::testing::KeystrokeDesk desk() {
        return {.open = [this](bool terminal, std::size_t count) { return open(terminal, count); },
                .press = [this](const pellory::testing::KeystrokeRow& row) {
                    return x_->holdKeys({controlKey, altKey}) && x_->pressKey(static_cast<std::uint32_t>(row.letter));
                },
                .letGo = [this] { return x_->releaseKeys({controlKey, altKey}); },
                .typeZ = [this] { return x_->pressKey(0x7a); }};
    }
};

// X types a keystroke through XTEST: the shortcut's Alt, which the XTEST keyboard holds, is let go
// for it and pressed again after, so a plain window gets exactly Ctrl+C, Ctrl+W and Shift+X. xterm
// takes Ctrl+Shift+C for Ctrl+C, so Copy and Close window type nothing into it and say so.
TEST_F(DesktopProcessKeystrokes, EachKeystrokeTypesExactlyItsRowAndFiresNoOtherShortcut) {
    pellory::testing::expectKeystrokeTable(*program_, desk(), pellory::testing::typedExactly,
                                           pellory::testing::notTypedIntoXterm);
}

// A touchpad made through uinput before the program starts; the test sets the pace of what it
// reports through the time stamps it writes with each report.
class DesktopProcessWithATouchpad : public DesktopProcess {
protected:
    void beforeLaunch() override {
        if (auto why = platform::testing::VirtualInputDevice::unavailable()) GTEST_SKIP() << *why;
        if (!platform::testing::VirtualInputDevice::keepsWrittenTimes())
            GTEST_SKIP() << "This kernel stamps the events written to a virtual device itself (before Linux 6.5), so "
                            "a swipe's pace cannot be set without waiting in real time.";
        auto made = platform::testing::VirtualInputDevice::touchpad();
        if (!made) GTEST_SKIP() << made.error();
        pad_ = std::move(*made);
    }

    static double monotonicNow() {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }

    std::unique_ptr<platform::testing::VirtualInputDevice> pad_;
};

TEST_F(DesktopProcessWithATouchpad, AThreeFingerSwipeToTheLeftFiresItsBinding) {
    ASSERT_TRUE(program_->waitForError("Multitouch source started on")) << program_->standardError();
    // A report every 10 ms, a second in the past: three fingers land, creep while their count
    // settles, sweep left by 40 of the pad's 1000 units per report, and lift.
    const double start = monotonicNow() - 1.0;
    int x = 500;
    for (int report = 0; report <= 8; ++report) {
        const double at = start + 0.01 * report;
        x -= report == 0 ? 0 : (report <= 5 ? 1 : 40);
        for (int finger = 0; finger < 3; ++finger) {
            pad_->writeAt(at, EV_ABS, ABS_MT_SLOT, finger);
            if (report == 0) pad_->writeAt(at, EV_ABS, ABS_MT_TRACKING_ID, 100 + finger);
            pad_->writeAt(at, EV_ABS, ABS_MT_POSITION_X, x + 100 * finger);
            pad_->writeAt(at, EV_ABS, ABS_MT_POSITION_Y, 250);
        }
        pad_->reportAt(at);
    }
    const double lifted = start + 0.1;
    for (int finger = 0; finger < 3; ++finger) {
        pad_->writeAt(lifted, EV_ABS, ABS_MT_SLOT, finger);
        pad_->writeAt(lifted, EV_ABS, ABS_MT_TRACKING_ID, -1);
    }
    pad_->reportAt(lifted);

    ASSERT_TRUE(waitForFrame(leftHalf())) << "expected " << describe(leftHalf()) << "; " << report();
}

}  // namespace
}  // namespace pellory
