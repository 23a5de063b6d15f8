// The KDE Plasma backends against a real headless KWin on a private session bus: its scripts, its
// windows (another program's), kglobalaccel's shortcuts. Skipped where KWin cannot run.
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ActionKit/WindowManager.h"
#include "ActionKit/WindowSnapper.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/session/SimSessionEvents.h"
#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/PollingMainQueueDriver.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKitLinux/kde/KGlobalAccelEventSystem.h"
#include "PlatformKitLinux/kde/KWinWindows.h"
#include "PlatformKitLinux/kde/KeySequence.h"
#include "PlatformKitLinux/kde/PlasmaBackends.h"
#include "PlatformKitLinux/tests/FakeBusService.h"
#include "PlatformKitLinux/tests/FakeLogind.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

namespace pellory::platform {
namespace {

using testing::KWinSession;
using testing::RunningProcess;

constexpr auto plasmaTimeLimit = std::chrono::seconds(30);
// Moves KWin's pointer through its fake input, as a program KWin lets do so.
const std::filesystem::path plasmaTyper = PELLORY_FAKE_INPUT_TYPER;
// One program's two windows (GTK in gjs), each line naming the window KWin made active.
const std::filesystem::path plasmaTwoWindows = PELLORY_TWO_WINDOWS;

// Another program's window: a certificate viewer, which quits when its window closes.
std::vector<std::string> plasmaViewerArguments() {
    for (const auto& entry : std::filesystem::directory_iterator("/etc/ssl/certs"))
        if (entry.path().extension() == ".pem") return {entry.path().string()};
    return {};
}

Swallowable::KeyCombination usCombination(char32_t key, std::uint64_t flags) {
    return {*KeyCodeTable::usLayoutKeyCode(key), flags};
}

class PlasmaKWinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        // The entry KWin reads to let the tests' pointer program use its fake input.
        const auto entry = "[Desktop Entry]\nType=Application\nName=Pellory pointer\nExec=" +
                           std::filesystem::canonical(plasmaTyper).string() +
                           "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
        session_ = KWinSession::start(&why, {.width = 1600,
                                             .height = 1000,
                                             .xwayland = false,
                                             // KWin's own tiling at the screens' edges stays out of the way, so a
                                             // window on the left half got there by the program's snapping; Meta
                                             // and the left button move any window, as KDE ships it.
                                             .homeFiles = {{".local/share/applications/pellory-pointer.desktop", entry},
                                                           {".config/kwinrc",
                                                            "[Windows]\nElectricBorderTiling=false\n"
                                                            "ElectricBorderMaximize=false\n"
                                                            "[MouseBindings]\nCommandAllKey=Meta\n"
                                                            "CommandAll1=Move\n"}}})
                       .release();
        why_ = new std::string(why);
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
        delete why_;
    }

    void SetUp() override {
        if (!session_) GTEST_SKIP() << *why_;
        if (plasmaViewerArguments().empty())
            GTEST_SKIP() << "No certificate to show is installed under /etc/ssl/certs.";
        if (::access("/usr/bin/gcr-viewer", X_OK) != 0) GTEST_SKIP() << "gcr-viewer is not installed (package gcr).";
        mainQueue().setDriver(driver_);
        auto plasma = kde::plasmaBackends({.busAddress = session_->busAddress(),
                                           .scriptFolder = PELLORY_KWIN_SCRIPTS,
                                           .runtimeFolder = session_->scriptFolder(),
                                           .application = nullptr},
                                          std::make_shared<LinuxWorkspace>(), std::make_shared<SimSessionEvents>());
        ASSERT_TRUE(plasma) << plasma.error();
        plasma_ = std::move(*plasma);
        // The running copy's: it holds the program's claim.
        plasma_.events->claimCompositorState();
        activations_ =
            plasma_.sessionEvents->observeDidActivateApplication([this](std::optional<RunningApplication> application) {
                activated_.push_back(application ? application->processIdentifier : 0);
            });
    }

    void TearDown() override {
        activations_ = {};
        plasma_ = {};
        mainQueue().setDriver(nullptr);
    }

    // Runs the main queue until `done` holds; false when the time ran out.
    bool runUntil(const std::function<bool()>& done) { return driver_->runUntil(loop_, done, plasmaTimeLimit); }

    // Starts a viewer and waits until KWin reports its window active.
    std::unique_ptr<RunningProcess> openWindow() {
        auto viewer = session_->run("gcr-viewer", plasmaViewerArguments(), {{"GDK_BACKEND", "wayland"}});
        EXPECT_TRUE(viewer && viewer->started());
        if (!viewer || !viewer->started()) return nullptr;
        const auto pid = viewer->pid();
        EXPECT_TRUE(runUntil([&] { return !activated_.empty() && activated_.back() == pid; }))
            << viewer->standardError();
        return viewer;
    }

    // A call on the session bus, as another program makes it: the reply, or the error's name.
    template <class Append>
    std::expected<sd_bus_message*, std::string> callAsAnotherProgram(const std::string& destination, const char* path,
                                                                     const char* interface, const char* member,
                                                                     Append append) {
        sd_bus* bus = nullptr;
        sd_bus_new(&bus);
        sd_bus_set_address(bus, session_->busAddress().c_str());
        sd_bus_set_bus_client(bus, 1);
        sd_bus_start(bus);
        sd_bus_message* message = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message_new_method_call(bus, &message, destination.c_str(), path, interface, member);
        append(message);
        const int result = sd_bus_call(bus, message, 10'000'000, &error, &reply);
        const std::string name = error.name ? error.name : "";
        sd_bus_error_free(&error);
        sd_bus_message_unref(message);
        sd_bus_flush_close_unref(bus);
        if (result < 0) return std::unexpected(name);
        return reply;
    }

    template <class Append>
    sd_bus_message* call(const char* destination, const char* path, const char* interface, const char* member,
                         Append append) {
        auto reply = callAsAnotherProgram(destination, path, interface, member, append);
        EXPECT_TRUE(reply) << member << ": " << (reply ? "" : reply.error());
        return reply.value_or(nullptr);
    }

    static sd_bus_message* appendActionId(sd_bus_message* message, std::vector<const char*> id) {
        id.push_back(nullptr);
        sd_bus_message_append_strv(message, const_cast<char**>(id.data()));
        return message;
    }

    // The keys kglobalaccel gives the running copy's action.
    std::vector<std::int32_t> registeredKeys(const std::string& action) {
        auto* reply =
            call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "shortcut", [&](sd_bus_message* m) {
                appendActionId(m, {"pellory", action.c_str(), "Pellory", ""});
            });
        const void* keys = nullptr;
        std::size_t size = 0;
        std::vector<std::int32_t> found;
        if (reply && sd_bus_message_read_array(reply, 'i', &keys, &size) >= 0)
            found.assign(static_cast<const std::int32_t*>(keys), static_cast<const std::int32_t*>(keys) + size / 4);
        sd_bus_message_unref(reply);
        return found;
    }

    inline static KWinSession* session_ = nullptr;
    inline static std::string* why_ = nullptr;
    ManualMainLoop loop_;
    std::shared_ptr<testing::PollingMainQueueDriver> driver_ = std::make_shared<testing::PollingMainQueueDriver>();
    kde::PlasmaBackends plasma_;
    Connection activations_;
    std::vector<ProcessID> activated_;
};

TEST_F(PlasmaKWinTest, KWinReportsActivationsAndActivatesAnotherProgramsWindow) {
    auto first = openWindow();
    auto second = openWindow();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(plasma_.workspace->frontmostProcessIdentifier(), second->pid());

    ASSERT_TRUE(testing::offMainThread([&] { return plasma_.workspace->activate(first->pid()); }));
    ASSERT_TRUE(runUntil([&] { return activated_.back() == first->pid(); }));
    const auto frontmost = plasma_.workspace->frontmostApplication();
    ASSERT_TRUE(frontmost);
    EXPECT_EQ(frontmost->processIdentifier, first->pid());
    EXPECT_TRUE(frontmost->isActive);
    // The virtual output, no panel: all of it is left to windows, y up from its bottom.
    const ScreenInfo whole{1, Rect{{0, 0}, {1600, 1000}}, Rect{{0, 0}, {1600, 1000}}};
    EXPECT_EQ(plasma_.screens->screens(), std::vector<ScreenInfo>{whole});
    EXPECT_EQ(plasma_.screens->mainScreen(), whole);
}

TEST_F(PlasmaKWinTest, MovesAndSizesAnotherProgramsWindow) {
    auto viewer = openWindow();
    ASSERT_TRUE(viewer);
    auto& accessibility = *plasma_.accessibility;
    const auto window =
        testing::offMainThread([&] { return accessibility.focusedWindow(AXElement::application(viewer->pid())); });
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isApplication());

    const Rect asked{{120, 90}, {640, 480}};
    EXPECT_TRUE(testing::offMainThread([&] { return accessibility.setFrame(*window, asked); }));
    EXPECT_EQ(testing::offMainThread([&] { return accessibility.position(*window); }), asked.origin);
    EXPECT_EQ(testing::offMainThread([&] { return accessibility.size(*window); }), asked.size);
    // KWin's list may lag its own move: ask again until it lists the window where it was put.
    const Rect expected{{120, 1000 - 90 - 480}, {640, 480}};
    std::vector<WindowInfo> listed;
    const auto deadline = std::chrono::steady_clock::now() + plasmaTimeLimit;
    do {
        listed = testing::offMainThread([&] { return plasma_.workspace->onScreenWindows(); });
    } while ((listed.empty() || listed.front().bounds != expected) && std::chrono::steady_clock::now() < deadline);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front().number, window->windowNumber);
    EXPECT_EQ(listed.front().bounds, expected);
}

// Activation answers once the window is the active one: a window command right after it moves
// the activated window, not the one in front before.
TEST_F(PlasmaKWinTest, ActivateThenMoveMovesTheActivatedWindow) {
    auto first = openWindow();
    auto second = openWindow();
    ASSERT_TRUE(first && second);
    auto& accessibility = *plasma_.accessibility;
    // A move at the window's own size: KWin applies it at once, where a new size waits for the
    // program to draw at it, which a viewer under load may never do within the bound.
    Rect asked{{200, 150}, {}};
    const auto moved = testing::offMainThread([&]() -> std::optional<ProcessID> {
        if (!plasma_.workspace->activate(first->pid())) return std::nullopt;
        const auto frontmost = plasma_.workspace->frontmostProcessIdentifier();
        if (!frontmost) return std::nullopt;
        const auto window = accessibility.focusedWindow(AXElement::application(*frontmost));
        if (!window) return std::nullopt;
        const auto size = accessibility.size(*window);
        if (!size) return std::nullopt;
        asked.size = *size;
        if (!accessibility.setFrame(*window, asked)) return std::nullopt;
        return frontmost;
    });
    ASSERT_EQ(moved, first->pid());
    const auto window =
        testing::offMainThread([&] { return accessibility.focusedWindow(AXElement::application(first->pid())); });
    ASSERT_TRUE(window);
    // KWin's own account may lag its move: ask again until it tells where the window was put.
    decltype(accessibility.position(*window)) position;
    const auto deadline = std::chrono::steady_clock::now() + plasmaTimeLimit;
    do {
        position = testing::offMainThread([&] { return accessibility.position(*window); });
    } while (position != asked.origin && std::chrono::steady_clock::now() < deadline);
    if (position != asked.origin) {
        // What KWin holds of both windows then, for a move that never came.
        const auto frames = testing::offMainThread([&] {
            std::string said;
            for (const auto* viewer : {first.get(), second.get()}) {
                const auto shown = accessibility.focusedWindow(AXElement::application(viewer->pid()));
                const auto frame = shown ? accessibility.frame(*shown) : AXResult<Rect>(std::unexpected(shown.error()));
                said += "window of " + std::to_string(viewer->pid()) + ": " +
                        (frame ? std::to_string(frame->origin.x) + "," + std::to_string(frame->origin.y) + " " +
                                     std::to_string(frame->size.width) + "x" + std::to_string(frame->size.height)
                               : std::string("unknown")) +
                        "\n";
            }
            return said + "frontmost: " + std::to_string(plasma_.workspace->frontmostProcessIdentifier().value_or(0));
        });
        ADD_FAILURE() << "the window stayed at " << (position ? std::to_string(position->x) + "," +
                                                                    std::to_string(position->y)
                                                              : std::string("an unknown place"))
                      << "\n" << frames << "\nKWin's log:\n" << session_->log();
    }
}

// A quit asked of a program KWin has no window of is refused, so the caller can say so.
TEST_F(PlasmaKWinTest, AQuitOfAProgramWithoutAWindowSaysItWasNotAsked) {
    EXPECT_FALSE(testing::offMainThread([&] { return plasma_.workspace->terminate(::getpid()); }));
}

TEST_F(PlasmaKWinTest, QuitAsksTheProgramsWindowsToClose) {
    auto viewer = openWindow();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(testing::offMainThread([&] { return plasma_.workspace->terminate(viewer->pid()); }));
    // Closing its window is what ends it: a program asked this way is never sent a signal.
    const auto exit = viewer->waitForExit(plasmaTimeLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, std::nullopt);
    EXPECT_EQ(exit->status, 0);
}

// KWin's current desktop, watched over a connection of the test's own.
class DesktopWatch {
public:
    explicit DesktopWatch(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        sd_bus_start(bus_);
        // KWin says so in its own currentChanged signal.
        sd_bus_match_signal(bus_, nullptr, "org.kde.KWin", "/VirtualDesktopManager", nullptr, nullptr, nullptr,
                            nullptr);
    }
    ~DesktopWatch() { sd_bus_flush_close_unref(bus_); }

    std::string current() {
        char* id = nullptr;
        sd_bus_get_property_string(bus_, "org.kde.KWin", "/VirtualDesktopManager", "org.kde.KWin.VirtualDesktopManager",
                                   "current", nullptr, &id);
        std::string found = id ? id : "";
        std::free(id);
        return found;
    }
    void add(const char* name) {
        sd_bus_call_method(bus_, "org.kde.KWin", "/VirtualDesktopManager", "org.kde.KWin.VirtualDesktopManager",
                           "createDesktop", nullptr, nullptr, "us", 1u, name);
    }
    void remove(const std::string& id) {
        sd_bus_call_method(bus_, "org.kde.KWin", "/VirtualDesktopManager", "org.kde.KWin.VirtualDesktopManager",
                           "removeDesktop", nullptr, nullptr, "s", id.c_str());
    }
    // Waits, woken by KWin's property changes, until the current desktop is one `wanted` takes.
    bool waitUntil(const std::function<bool(const std::string&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + plasmaTimeLimit;
        while (!wanted(current())) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            while (sd_bus_process(bus_, nullptr) > 0) {}
            sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
        }
        return true;
    }

private:
    sd_bus* bus_ = nullptr;
};

// KWin answers the switch once it is made, and that it has nowhere to go with one desktop.
TEST_F(PlasmaKWinTest, DesktopsFollowOneAnotherAndWrapRound) {
    DesktopWatch desktops(session_->busAddress());
    const auto first = desktops.current();
    const auto show = [&](int step) {
        return testing::offMainThread([&] { return plasma_.workspace->showAdjacentDesktop(step); });
    };
    EXPECT_FALSE(show(1));
    EXPECT_EQ(desktops.current(), first);
    desktops.add("Second");
    ASSERT_TRUE(show(1));
    const std::string second = desktops.current();
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    // From the last desktop the next one is the first again.
    ASSERT_TRUE(show(1));
    EXPECT_EQ(desktops.current(), first);
    desktops.remove(second);
}

// Launch or activate finds a running program by the application of its window as KWin lists it
// (the entry KWin matched it to), on another desktop too, and activates it there: the executable
// alone may name another entry, or none.
TEST_F(PlasmaKWinTest, LaunchOrActivateFindsARunningProgramOnAnotherDesktopByItsWindow) {
    auto viewer = openWindow();
    ASSERT_TRUE(viewer);
    const auto pid = viewer->pid();
    std::string desktopFileName;
    kde::KWinWorkspace workspace(
        std::make_shared<LinuxWorkspace>(), plasma_.bus, std::make_shared<kde::WindowNumbers>(),
        [&](const kde::KWinWindow& window) -> std::optional<RunningApplication> {
            if (window.pid != pid) return std::nullopt;
            desktopFileName = window.desktopFileName;
            return RunningApplication{.processIdentifier = pid, .bundleIdentifier = "viewer-by-its-window"};
        });
    DesktopWatch desktops(session_->busAddress());
    const auto first = desktops.current();
    desktops.add("Second");
    ASSERT_TRUE(testing::offMainThread([&] { return plasma_.workspace->showAdjacentDesktop(1); }));
    const auto second = desktops.current();
    ASSERT_NE(second, first);

    const auto running = testing::offMainThread([&] { return workspace.runningApplications("viewer-by-its-window"); });
    EXPECT_FALSE(desktopFileName.empty());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running.front().processIdentifier, pid);
    ASSERT_TRUE(testing::offMainThread([&] { return workspace.activate(pid); }));
    EXPECT_TRUE(desktops.waitUntil([&](const std::string& current) { return current == first; }));
    desktops.remove(second);
}

// Snapping follows KWin's own account of a window move, with no access to the input devices: the
// window KWin moves (started as its "Move window" action does, the pointer then moved through its
// fake input) to the left edge shows the left half's preview and is left on the left half.
TEST_F(PlasmaKWinTest, AWindowMovedToTheLeftEdgeShowsThePreviewAndSnapsToTheLeftHalf) {
    auto viewer = openWindow();
    ASSERT_TRUE(viewer);
    testing::SimPlatform sim;
    install(Backends{.events = plasma_.events,
                     .accessibility = plasma_.accessibility,
                     .workspace = plasma_.workspace,
                     .screens = plasma_.screens});
    std::vector<WindowDrag::Phase> phases;
    auto drags = plasma_.events->observeWindowDrags([](const WindowDrag&) {});
    ASSERT_TRUE(drags) << "KWin's drags are not followed";
    drags->disconnect();
    auto manager = std::make_shared<WindowManager>();
    WindowSnapper snapper(manager);
    std::vector<std::optional<Rect>> previews;
    snapper.onPreview = [&](std::optional<Rect> frame) { previews.push_back(frame); };
    ASSERT_TRUE(snapper.start());
    ASSERT_TRUE(snapper.isRunning());
    // Heard after the snapper, so the loop that sees the move's end has run the snapper's too.
    drags = plasma_.events->observeWindowDrags([&phases](const WindowDrag& drag) {
        mainQueue().async([&phases, phase = drag.phase] { phases.push_back(phase); });
    });

    const auto script = session_->scriptFolder() / "pellory-test-move.js";
    {
        std::ofstream out(script);
        out << "workspace.slotWindowMove();\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    sd_bus_message_unref(
        call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
             [&](sd_bus_message* m) { sd_bus_message_append(m, "ss", script.c_str(), "pellory-test-move"); }));
    sd_bus_message_unref(call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start", [](sd_bus_message*) {}));
    ASSERT_TRUE(runUntil([&] { return !phases.empty(); })) << "KWin never told the move's start";
    EXPECT_EQ(phases.front(), WindowDrag::Phase::began);

    auto pointer = session_->run(plasmaTyper.string(), {"pointer:2,500", "click:left"});
    ASSERT_TRUE(pointer && pointer->started());
    ASSERT_TRUE(pointer->waitForOutput("typed", plasmaTimeLimit))
        << pointer->standardOutput() << pointer->standardError();
    ASSERT_TRUE(runUntil([&] { return phases.back() == WindowDrag::Phase::ended; }))
        << "KWin never told the move's end";
    manager->waitUntilIdle();

    // The virtual output's left half, y up from its bottom as the preview is, which is all of it here.
    const Rect leftHalf{{0, 0}, {800, 1000}};
    EXPECT_NE(std::ranges::find(previews, std::optional<Rect>(leftHalf)), previews.end());
    EXPECT_EQ(previews.back(), std::nullopt);
    auto& accessibility = *plasma_.accessibility;
    const auto window =
        testing::offMainThread([&] { return accessibility.focusedWindow(AXElement::application(viewer->pid())); });
    ASSERT_TRUE(window);
    // KWin's own account may lag its move: ask again until it tells where the window was put.
    AXResult<Rect> frame;
    const auto deadline = std::chrono::steady_clock::now() + plasmaTimeLimit;
    do {
        frame = testing::offMainThread([&] { return accessibility.frame(*window); });
    } while ((!frame || *frame != leftHalf) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, leftHalf);
    snapper.stop();
    drags->disconnect();
}

// A Meta-drag moves the window under the pointer, active or not: KWin's report names that window,
// so the snapper snaps it, not its program's active window beside it, which stays as it was.
TEST_F(PlasmaKWinTest, AMetaDragOfAnInactiveWindowSnapsThatWindowAndLeavesTheActiveOne) {
    if (::access("/usr/bin/gjs", X_OK) != 0) GTEST_SKIP() << "gjs is not installed (package gjs).";
    auto client = session_->run("gjs", {plasmaTwoWindows.string()}, {{"GDK_BACKEND", "wayland"}});
    ASSERT_TRUE(client && client->started());
    ASSERT_TRUE(client->waitForOutput("active: second", plasmaTimeLimit))
        << client->standardOutput() << client->standardError();
    const auto pid = client->pid();
    auto& accessibility = *plasma_.accessibility;
    const auto second =
        testing::offMainThread([&] { return accessibility.focusedWindow(AXElement::application(pid)); });
    ASSERT_TRUE(second);
    std::optional<AXElement> first;
    for (const auto& listed : testing::offMainThread([&] { return plasma_.workspace->onScreenWindows(); }))
        if (listed.ownerPID == pid && listed.number != second->windowNumber) first = AXElement{pid, listed.number};
    ASSERT_TRUE(first) << "KWin lists no other window of the program";

    // Side by side and apart, so the press on the first lands on it alone. KWin's own account may
    // lag its move: ask again until it tells where each window was put.
    const auto placedAt = [&](const AXElement& window, Point origin) {
        return testing::offMainThread([&]() -> std::optional<Rect> {
            if (!accessibility.setPosition(window, origin)) return std::nullopt;
            const auto deadline = std::chrono::steady_clock::now() + plasmaTimeLimit;
            AXResult<Rect> frame;
            do {
                frame = accessibility.frame(window);
            } while ((!frame || frame->origin != origin) && std::chrono::steady_clock::now() < deadline);
            if (!frame || frame->origin != origin) return std::nullopt;
            return *frame;
        });
    };
    const auto firstFrame = placedAt(*first, {150, 350});
    const auto secondFrame = placedAt(*second, {850, 350});
    ASSERT_TRUE(firstFrame && secondFrame);
    ASSERT_LT(firstFrame->origin.x + firstFrame->size.width, secondFrame->origin.x);

    testing::SimPlatform sim;
    install(Backends{.events = plasma_.events,
                     .accessibility = plasma_.accessibility,
                     .workspace = plasma_.workspace,
                     .screens = plasma_.screens});
    auto manager = std::make_shared<WindowManager>();
    WindowSnapper snapper(manager);
    std::vector<std::optional<Rect>> previews;
    snapper.onPreview = [&](std::optional<Rect> frame) { previews.push_back(frame); };
    ASSERT_TRUE(snapper.start());
    ASSERT_TRUE(snapper.isRunning());
    // Heard after the snapper, so the loop that sees the move's end has run the snapper's too;
    // shared with what the bus thread posts, which may still wait when the test stops early.
    const auto heard = std::make_shared<std::vector<WindowDrag>>();
    auto observed = plasma_.events->observeWindowDrags(
        [heard](const WindowDrag& drag) { mainQueue().async([heard, drag] { heard->push_back(drag); }); });
    ASSERT_TRUE(observed) << "KWin's drags are not followed";
    const ScopedConnection watched(std::move(*observed));
    const auto& drags = *heard;

    // Meta held, the left button pressed on the first window and dragged to the left edge.
    const auto press =
        Point{firstFrame->origin.x + firstFrame->size.width / 2, firstFrame->origin.y + firstFrame->size.height / 2};
    const auto at = [](Point point) {
        return "pointer:" + std::to_string(int(point.x)) + "," + std::to_string(int(point.y));
    };
    auto pointer = session_->run(plasmaTyper.string(),
                                 {"self-down:command", at(press), "button-down:left", at({press.x - 100, 500}),
                                  "pointer:2,500", "button-up:left", "self-up:command"});
    ASSERT_TRUE(pointer && pointer->started());
    ASSERT_TRUE(pointer->waitForOutput("typed", plasmaTimeLimit))
        << pointer->standardOutput() << pointer->standardError();
    ASSERT_TRUE(runUntil([&] { return !drags.empty() && drags.back().phase == WindowDrag::Phase::ended; }))
        << "KWin never told the move's end\nKWin's log:\n"
        << session_->log();
    manager->waitUntilIdle();

    EXPECT_EQ(drags.front().phase, WindowDrag::Phase::began);
    for (const auto& drag : drags) {
        EXPECT_EQ(drag.pid, pid);
        EXPECT_EQ(drag.window, first->windowNumber) << "KWin's report names another window than the dragged one";
    }
    const Rect leftHalf{{0, 0}, {800, 1000}};
    EXPECT_NE(std::ranges::find(previews, std::optional<Rect>(leftHalf)), previews.end());
    EXPECT_EQ(previews.back(), std::nullopt);
    const auto firstAfter = testing::offMainThread([&] {
        AXResult<Rect> frame;
        const auto deadline = std::chrono::steady_clock::now() + plasmaTimeLimit;
        do {
            frame = accessibility.frame(*first);
        } while ((!frame || *frame != leftHalf) && std::chrono::steady_clock::now() < deadline);
        return frame;
    });
    ASSERT_TRUE(firstAfter);
    EXPECT_EQ(*firstAfter, leftHalf);
    EXPECT_EQ(testing::offMainThread([&] { return accessibility.frame(*second); }), *secondFrame);
    // KWin moves with Meta without activating: the second window is still the active one.
    EXPECT_EQ(testing::offMainThread([&] { return accessibility.focusedWindow(AXElement::application(pid)); }), second);
    snapper.stop();
}

// A KWin that refuses the script reporting its windows (a stand-in on a private bus answering every
// load as KWin answers one of a name it holds): snapping is unavailable and says what KWin did,
// however soon after its start the refusal comes.
TEST(PlasmaRefusingKWin, SnappingIsUnavailableWithKWinsRefusal) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    int loads = 0;
    testing::FakeBusService kwin(bus->address(), "org.kde.KWin", "/Scripting", [&loads](sd_bus_message* message) {
        if (sd_bus_message_is_method_call(message, "org.kde.kwin.Scripting", "loadScript")) {
            ++loads;
            return sd_bus_reply_method_return(message, "i", -1);
        }
        if (sd_bus_message_is_method_call(message, "org.kde.kwin.Scripting", "unloadScript"))
            return sd_bus_reply_method_return(message, "b", 0);
        return 0;
    });
    ASSERT_TRUE(kwin.ready());
    const auto folder = std::filesystem::temp_directory_path() / ("pellory-refused-kwin-" + std::to_string(::getpid()));
    auto started = kde::KWinBus::start(
        {.busAddress = bus->address(), .scriptFolder = PELLORY_KWIN_SCRIPTS, .runtimeFolder = folder});
    ASSERT_TRUE(started) << started.error();
    ManualMainLoop loop;
    auto driver = std::make_shared<testing::PollingMainQueueDriver>();
    mainQueue().setDriver(driver);
    {
        testing::SimPlatform sim;
        install(Backends{.events = std::make_shared<kde::KGlobalAccelEventSystem>(*started)});
        WindowSnapper snapper(std::make_shared<WindowManager>());
        ASSERT_TRUE(snapper.start());
        EXPECT_TRUE(driver->runUntil(
            loop, [&] { return snapper.whyUnavailable().has_value(); }, plasmaTimeLimit))
            << "snapping says it runs where KWin refused its script";
        EXPECT_FALSE(snapper.isRunning());
        EXPECT_EQ(snapper.whyUnavailable(),
                  "KWin does not run Pellory's script that reports the windows and their moves, so no window drag "
                  "can be followed. KWin refused to load the script.");
        EXPECT_EQ(kwin.locked([&] { return loads; }), 3) << "a refused load is tried three times";
        snapper.stop();
    }
    mainQueue().setDriver(nullptr);
    std::filesystem::remove_all(folder);
}

// A stand-in KWin that loads and starts every script but runs none by itself: the test plays the
// scripts' part from KWin's connection. A command KWin had not run when its caller stopped waiting
// stays loaded, so a busy KWin still runs it, and goes once it ran; one that ran and waits goes
// when its caller stops waiting; none is unloaded twice.
TEST(PlasmaSlowKWin, ACommandKWinRunsLateStillRunsAndEveryScriptGoesOnce) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    const auto folder = std::filesystem::temp_directory_path() / ("pellory-slow-kwin-" + std::to_string(::getpid()));
    struct Records {
        std::vector<std::string> loaded;
        std::vector<std::string> started;
        std::vector<std::string> unloaded;
        bool ranWhenStarted = false;
    } records;
    // The token a command's script is named by, and the connection its answers go to.
    const auto tokenOf = [](const std::string& plugin) { return plugin.substr(plugin.rfind('-') + 1); };
    const auto serviceIn = [&](const std::string& plugin) {
        std::ifstream script(folder / (plugin + ".js"));
        const std::string text((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
        const std::string key = "\"service\":\"";
        const auto at = text.find(key);
        if (at == std::string::npos) return std::string();
        const auto from = at + key.size();
        return text.substr(from, text.find('"', from) - from);
    };
    testing::FakeBusService kwin(bus->address(), "org.kde.KWin", "/Scripting", [&](sd_bus_message* message) {
        const char* plugin = nullptr;
        if (sd_bus_message_is_method_call(message, "org.kde.kwin.Scripting", "loadScript")) {
            const char* file = nullptr;
            if (sd_bus_message_read(message, "ss", &file, &plugin) < 0) return -EINVAL;
            records.loaded.emplace_back(plugin);
            return sd_bus_reply_method_return(message, "i", static_cast<int>(records.loaded.size()));
        }
        if (sd_bus_message_is_method_call(message, "org.kde.kwin.Scripting", "start")) {
            const auto& last = records.started.emplace_back(records.loaded.back());
            if (records.ranWhenStarted)
                sd_bus_call_method_async(sd_bus_message_get_bus(message), nullptr, serviceIn(last).c_str(),
                                         kde::KWinBus::objectPath, kde::KWinBus::interfaceName, "ran", nullptr, nullptr,
                                         "s", tokenOf(last).c_str());
            return sd_bus_reply_method_return(message, "");
        }
        if (sd_bus_message_is_method_call(message, "org.kde.kwin.Scripting", "unloadScript")) {
            if (sd_bus_message_read(message, "s", &plugin) < 0) return -EINVAL;
            records.unloaded.emplace_back(plugin);
            return sd_bus_reply_method_return(message, "b", 1);
        }
        return 0;
    });
    ASSERT_TRUE(kwin.ready());
    auto started = kde::KWinBus::start(
        {.busAddress = bus->address(), .scriptFolder = PELLORY_KWIN_SCRIPTS, .runtimeFolder = folder});
    ASSERT_TRUE(started) << started.error();
    auto& kwinBus = **started;
    const auto startsReach = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + plasmaTimeLimit;
        while (kwin.locked([&] { return records.started.size(); }) < count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return kwin.locked([&] { return records.started.size() >= count; });
    };
    ASSERT_TRUE(startsReach(1)) << "the resident script was never started";
    // Runs a command whose caller waits `bound`; returns its script's name once KWin started it,
    // when everything the program sent KWin before has reached it.
    const auto command = [&](const char* name, std::chrono::milliseconds bound, bool ranWhenStarted) {
        const auto before = kwin.locked([&] {
            records.ranWhenStarted = ranWhenStarted;
            return records.started.size();
        });
        const auto answer = kwinBus.run(nlohmann::json::object({{"command", name}, {"window", "1"}}), bound);
        EXPECT_EQ(answer, std::unexpected(std::string("KWin did not answer in time.")));
        return startsReach(before + 1) ? kwin.locked([&] { return records.started[before]; }) : std::string();
    };
    const auto unloads = [&](const std::string& plugin) {
        return kwin.locked([&] { return std::ranges::count(records.unloaded, plugin); });
    };
    // The script's answer, as KWin would send it once it ran.
    std::string service;
    const auto answerAs = [&](const std::string& plugin) {
        return kwin.onBus([&](sd_bus* own) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            const int result =
                sd_bus_call_method(own, service.c_str(), kde::KWinBus::objectPath, kde::KWinBus::interfaceName,
                                   "answer", &error, nullptr, "ss", tokenOf(plugin).c_str(), "{\"window\":null}");
            sd_bus_error_free(&error);
            return result >= 0;
        });
    };

    const auto late = command("frame", std::chrono::milliseconds(1), false);
    const auto waiting = command("setFrame", std::chrono::milliseconds(2000), true);
    const auto next = command("frame", std::chrono::milliseconds(1), false);
    ASSERT_FALSE(late.empty() || waiting.empty() || next.empty());
    service = serviceIn(std::string(kde::KWinBus::residentScriptName) + "-" + std::to_string(::getpid()));
    ASSERT_FALSE(service.empty());
    EXPECT_EQ(unloads(late), 0) << "a command KWin had not run yet was taken back";
    EXPECT_EQ(unloads(waiting), 1) << "a command that ran and waits stays loaded after its caller gave up";

    ASSERT_TRUE(answerAs(late));
    ASSERT_TRUE(answerAs(waiting));
    command("frame", std::chrono::milliseconds(1), false);
    EXPECT_EQ(unloads(late), 1) << "a command that ran late stays loaded";
    EXPECT_EQ(unloads(waiting), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / (late + ".js")));
    started->reset();
    std::filesystem::remove_all(folder);
}

TEST_F(PlasmaKWinTest, NoProgramButKWinCanAnswerForItsScripts) {
    auto viewer = openWindow();
    ASSERT_TRUE(viewer);
    // The resident script names the connection it reports to.
    std::ifstream script(session_->scriptFolder() /
                         (std::string(kde::KWinBus::residentScriptName) + "-" + std::to_string(::getpid()) + ".js"));
    std::string text((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
    const auto start = text.find("\"service\":\"");
    ASSERT_NE(start, std::string::npos);
    const auto from = start + std::string("\"service\":\"").size();
    const auto service = text.substr(from, text.find('"', from) - from);

    const auto forged = callAsAnotherProgram(
        service, kde::KWinBus::objectPath, kde::KWinBus::interfaceName, "state",
        [](sd_bus_message* m) { sd_bus_message_append(m, "s", R"({"window":{"id":"x","pid":1}})"); });
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error(), SD_BUS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(plasma_.workspace->frontmostProcessIdentifier(), viewer->pid());
}

TEST_F(PlasmaKWinTest, ADeclaredCombinationIsAGlobalShortcutWhosePressReachesTheTaps) {
    auto& events = static_cast<kde::KGlobalAccelEventSystem&>(*plasma_.events);
    auto tapLoop = RunLoop::spawn("com.veskor.pellory.test-tap");
    std::vector<Event> seen;
    std::vector<Event> watched;
    auto tap = events.createTap(
        TapOptions::defaultTap, maskBit(EventTypes::keyDown),
        [&](EventType, Event& event) {
            mainQueue().async([&seen, event] { seen.push_back(event); });
            return false;
        },
        *tapLoop);
    // A listen-only tap sees the shortcut pass without declaring it.
    auto watcher = events.createTap(
        TapOptions::listenOnly, maskBit(EventTypes::keyDown),
        [&](EventType, Event& event) {
            mainQueue().async([&watched, event] { watched.push_back(event); });
            return true;
        },
        *tapLoop);
    ASSERT_TRUE(tap && watcher);
    // KWin hands over no mouse: such a tap says so rather than waiting for nothing.
    const auto mouse = events.createTap(
        TapOptions::listenOnly, maskBit(EventTypes::rightMouseDown), [](EventType, Event&) { return true; }, *tapLoop);
    ASSERT_FALSE(mouse);
    EXPECT_NE(mouse.error().reason.find("watching the mouse needs the input devices"), std::string::npos)
        << mouse.error().reason;
    const auto wanted = usCombination('k', ModifierFlags::command | ModifierFlags::shift);
    (*tap)->setSwallowable(Swallowable{.keyDowns = {wanted}});
    ASSERT_TRUE(testing::offMainThread([&] { return events.sync(); }));

    // kglobalaccel holds it under Pellory's component, as System Settings lists it.
    const auto action = kde::actionName(wanted);
    EXPECT_EQ(registeredKeys(action), std::vector<std::int32_t>{kde::keySequence(wanted)->key});

    sd_bus_message_unref(call("org.kde.kglobalaccel", "/component/pellory", "org.kde.kglobalaccel.Component",
                              "invokeShortcut",
                              [&](sd_bus_message* m) { sd_bus_message_append(m, "s", action.c_str()); }));
    ASSERT_TRUE(runUntil([&] { return !seen.empty() && !watched.empty(); }));
    for (const auto& event : {seen.front(), watched.front()}) {
        EXPECT_EQ(event.type, EventTypes::keyDown);
        EXPECT_EQ(event.keyCode, wanted.keyCode);
        EXPECT_EQ(event.flags, wanted.flags);
    }
    EXPECT_TRUE((*tap)->heldElsewhere().isEmpty());
    // KWin never tells when the shortcut's modifiers are let go: a keystroke that must not carry
    // them hears why it cannot be made right; one that may carry them all has nothing to wait for.
    const auto waited = testing::offMainThread([&] {
        return std::pair{
            events.awaitModifiersLetGo(ModifierFlags::shift | ModifierFlags::option, std::chrono::minutes(1)),
            events.awaitModifiersLetGo(ModifierFlags::option, std::chrono::minutes(1))};
    });
    EXPECT_EQ(waited.first.flags, 0u);
    EXPECT_EQ(waited.first.whyUntold,
              "Pellory cannot learn from KWin when a key is let go, and the keystroke would have carried the "
              "shortcut's Shift.");
    EXPECT_EQ(waited.second.flags, 0u);
    EXPECT_EQ(waited.second.whyUntold, "");

    // A tap that goes takes its shortcut with it.
    tap->reset();
    ASSERT_TRUE(testing::offMainThread([&] { return events.sync(); }));
    EXPECT_EQ(registeredKeys(action), std::vector<std::int32_t>{});
    watcher->reset();
    tapLoop->stop();
}

// Escape alone, as the selection bar binds it while it shows: KDE grants it, its press reaches the
// tap, and letting it go leaves nothing registered.
TEST_F(PlasmaKWinTest, EscapeAloneIsGrantedAndLetGo) {
    auto& events = static_cast<kde::KGlobalAccelEventSystem&>(*plasma_.events);
    auto tapLoop = RunLoop::spawn("com.veskor.pellory.test-tap");
    std::vector<Event> seen;
    auto tap = events.createTap(
        TapOptions::defaultTap, maskBit(EventTypes::keyDown),
        [&](EventType, Event& event) {
            mainQueue().async([&seen, event] { seen.push_back(event); });
            return false;
        },
        *tapLoop);
    ASSERT_TRUE(tap);
    const Swallowable::KeyCombination escape{KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::escape), 0};
    (*tap)->setSwallowable(Swallowable{.keyDowns = {escape}});
    ASSERT_TRUE(testing::offMainThread([&] { return events.sync(); }));
    const auto action = kde::actionName(escape);
    EXPECT_EQ(registeredKeys(action), std::vector<std::int32_t>{kde::keySequence(escape)->key});
    EXPECT_TRUE((*tap)->heldElsewhere().isEmpty());
    sd_bus_message_unref(call("org.kde.kglobalaccel", "/component/pellory", "org.kde.kglobalaccel.Component",
                              "invokeShortcut",
                              [&](sd_bus_message* m) { sd_bus_message_append(m, "s", action.c_str()); }));
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front().keyCode, escape.keyCode);

    (*tap)->setSwallowable({});
    ASSERT_TRUE(testing::offMainThread([&] { return events.sync(); }));
    EXPECT_EQ(registeredKeys(action), std::vector<std::int32_t>{});
    tap->reset();
    tapLoop->stop();
}

// A probe or a second launch makes the backends without the claim: its shortcuts are its own,
// refused what the running copy holds, and going they leave the running copy's registered and
// firing, however often.
TEST_F(PlasmaKWinTest, AProbeLeavesTheRunningCopysShortcuts) {
    auto& events = static_cast<kde::KGlobalAccelEventSystem&>(*plasma_.events);
    auto tapLoop = RunLoop::spawn("com.veskor.pellory.test-tap");
    std::vector<Event> seen;
    auto tap = events.createTap(
        TapOptions::defaultTap, maskBit(EventTypes::keyDown),
        [&](EventType, Event& event) {
            mainQueue().async([&seen, event] { seen.push_back(event); });
            return false;
        },
        *tapLoop);
    ASSERT_TRUE(tap);
    const auto wanted = usCombination('m', ModifierFlags::command | ModifierFlags::option);
    const auto action = kde::actionName(wanted);
    (*tap)->setSwallowable(Swallowable{.keyDowns = {wanted}});
    ASSERT_TRUE(testing::offMainThread([&] { return events.sync(); }));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            auto probe = kde::plasmaBackends({.busAddress = session_->busAddress(),
                                              .scriptFolder = PELLORY_KWIN_SCRIPTS,
                                              .runtimeFolder = session_->scriptFolder(),
                                              .application = nullptr},
                                             std::make_shared<LinuxWorkspace>(), std::make_shared<SimSessionEvents>());
            ASSERT_TRUE(probe) << probe.error();
            auto& probeEvents = static_cast<kde::KGlobalAccelEventSystem&>(*probe->events);
            auto probeTap = probeEvents.createTap(
                TapOptions::defaultTap, maskBit(EventTypes::keyDown), [](EventType, Event&) { return false; },
                *tapLoop);
            ASSERT_TRUE(probeTap);
            (*probeTap)->setSwallowable(Swallowable{.keyDowns = {wanted}});
            ASSERT_TRUE(testing::offMainThread([&] { return probeEvents.sync(); }));
            EXPECT_EQ((*probeTap)->heldElsewhere(), Swallowable{.keyDowns = {wanted}});
            probeTap->reset();
            ASSERT_TRUE(testing::offMainThread([&] { return probeEvents.sync(); }));
        }
        EXPECT_EQ(registeredKeys(action), std::vector<std::int32_t>{kde::keySequence(wanted)->key});
        const auto before = seen.size();
        sd_bus_message_unref(call("org.kde.kglobalaccel", "/component/pellory", "org.kde.kglobalaccel.Component",
                                  "invokeShortcut",
                                  [&](sd_bus_message* m) { sd_bus_message_append(m, "s", action.c_str()); }));
        ASSERT_TRUE(runUntil([&] { return seen.size() > before; }));
    }
    tap->reset();
    ASSERT_TRUE(testing::offMainThread([&] { return events.sync(); }));
    tapLoop->stop();
}

TEST_F(PlasmaKWinTest, CombinationsKDECannotGiveUsAreHeldElsewhere) {
    // Another program's shortcut, registered first.
    const auto taken = usCombination('j', ModifierFlags::command | ModifierFlags::control);
    const auto takenKey = kde::keySequence(taken)->key;
    sd_bus_message_unref(
        call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "doRegister", [&](sd_bus_message* m) {
            appendActionId(m, {"other", "jump", "Other", "Jump"});
        }));
    sd_bus_message_unref(
        call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut", [&](sd_bus_message* m) {
            appendActionId(m, {"other", "jump", "Other", "Jump"});
            const std::int32_t keys[] = {takenKey};
            sd_bus_message_append_array(m, 'i', keys, sizeof keys);
            sd_bus_message_append(m, "u", 6u);
        }));

    struct Case {
        Swallowable::KeyCombination combination;
        bool held;
    };
    const Case cases[] = {
        {taken, true},
        {usCombination('l', ModifierFlags::command | ModifierFlags::option), false},
        // KDE's shortcuts have no function modifier.
        {{*KeyCodeTable::functionKeyCode(5), ModifierFlags::function}, true},
    };
    auto& events = static_cast<kde::KGlobalAccelEventSystem&>(*plasma_.events);
    auto tapLoop = RunLoop::spawn("com.veskor.pellory.test-tap");
    auto tap = events.createTap(
        TapOptions::defaultTap, maskBit(EventTypes::keyDown), [](EventType, Event&) { return true; }, *tapLoop);
    ASSERT_TRUE(tap);
    Swallowable declared;
    Swallowable expected;
    for (const auto& each : cases) {
        declared.keyDowns.push_back(each.combination);
        if (each.held) expected.keyDowns.push_back(each.combination);
    }
    (*tap)->setSwallowable(declared);
    ASSERT_TRUE(testing::offMainThread([&] { return events.sync(); }));
    EXPECT_EQ((*tap)->heldElsewhere(), expected);

    // Once the other program lets its shortcut go, asking again gets it.
    sd_bus_message_unref(call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "unregister",
                              [](sd_bus_message* m) { sd_bus_message_append(m, "ss", "other", "jump"); }));
    (*tap)->retryHeldElsewhere();
    ASSERT_TRUE(testing::offMainThread([&] { return events.sync(); }));
    expected.keyDowns.erase(expected.keyDowns.begin());
    EXPECT_EQ((*tap)->heldElsewhere(), expected);
    tap->reset();
    tapLoop->stop();
}

TEST(PlasmaKeySequence, CombinationsBecomeKDEKeysAndActionsNameThemBothWays) {
    struct Case {
        Swallowable::KeyCombination combination;
        std::optional<kde::KeySequence> expected;
    };
    const Case cases[] = {
        {usCombination('k', ModifierFlags::command | ModifierFlags::shift),
         kde::KeySequence{0x12000000 | 'K', "Meta+Shift+K"}},
        {usCombination('1', ModifierFlags::control | ModifierFlags::option),
         kde::KeySequence{0x0C000000 | '1', "Ctrl+Alt+1"}},
        {{*KeyCodeTable::functionKeyCode(12), 0}, kde::KeySequence{0x0100003B, "F12"}},
        {{KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::leftArrow), ModifierFlags::command},
         kde::KeySequence{0x10000000 | 0x01000012, "Meta+Left"}},
        {{*KeyCodeTable::keypadDigitKeyCode(7), 0}, kde::KeySequence{0x20000000 | '7', "Num+7"}},
        {{*KeyCodeTable::functionKeyCode(1), ModifierFlags::function}, std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(kde::keySequence(each.combination), each.expected) << each.combination.keyCode;
        EXPECT_EQ(kde::combinationOfAction(kde::actionName(each.combination)), each.combination);
    }
    for (const char* foreign : {"key-40", "key-x-1", "key-40-1-2", "other-40-0", "key-40-4096"})
        EXPECT_EQ(kde::combinationOfAction(foreign), std::nullopt) << foreign;
}

// Any program of the user can make KWin run a script that calls the program: a field of the
// wrong type or beyond a screen's reach refuses the report with a sentence, and never throws.
TEST(PlasmaKWinReports, AFieldOfTheWrongTypeOrReachRefusesTheReportWithASentence) {
    const auto report = kde::decodeKWinReport(
        R"({"window": {"id": "{4f}", "pid": 41, "resourceClass": "konsole", "frame": {"x": -10.5, "y": 40,
            "width": 800, "height": 600}, "screen": 0, "normal": true},
            "screens": [{"frame": {"x": 0, "y": 0, "width": 1920, "height": 1080},
                         "visible": {"x": 0, "y": 0, "width": 1920, "height": 1036}}]})");
    ASSERT_TRUE(report) << report.error();
    ASSERT_TRUE(report->active);
    EXPECT_EQ(report->active->pid, 41);
    EXPECT_EQ(report->active->frame, (Rect{{-10.5, 40}, {800, 600}}));
    EXPECT_TRUE(report->active->normal);
    ASSERT_EQ(report->screens.size(), 1u);
    EXPECT_EQ(report->screens[0].clientArea, (Rect{{0, 0}, {1920, 1036}}));
    EXPECT_TRUE(kde::decodeKWinReport(R"({"window": null})")) << "no window is active";

    struct Case {
        const char* text;
        const char* sentence;
    };
    const Case reports[] = {
        {"[1]", "KWin's report was refused: it is not a JSON object."},
        {R"({"window": {"id": "{4f}", "pid": "41"}})",
         "KWin's description of a window was refused: its \u201Cpid\u201D is not a whole number from -2147483648 to "
         "2147483647."},
        {R"({"window": {"id": 7}})", "KWin's description of a window was refused: its \u201Cid\u201D is not text."},
        {R"({"window": {"id": "{4f}", "normal": 1}})",
         "KWin's description of a window was refused: its \u201Cnormal\u201D is not true or false."},
        {R"({"window": {"id": "{4f}", "frame": {"x": 1e308}}})",
         "KWin's description of a window was refused: its \u201Cx\u201D is not a coordinate of a screen."},
        {R"({"window": {"id": "{4f}", "frame": {"width": -1}}})",
         "KWin's description of a window was refused: its \u201Cwidth\u201D is not a size of a screen."},
        {R"({"screens": {"frame": {}}})",
         "KWin's report was refused: its \u201Cscreens\u201D is not a list of at most 64 screens."},
        {R"({"screens": [7]})", "KWin's report was refused: its \u201Cscreens\u201D is not a list of screens."},
    };
    for (const auto& each : reports) {
        const auto refused = kde::decodeKWinReport(each.text);
        ASSERT_FALSE(refused) << each.text;
        EXPECT_EQ(refused.error(), each.sentence);
    }
    kde::WindowNumbers numbers;
    const auto known = numbers.number("{b2}");
    const auto drag =
        kde::decodeKWinDrag(R"({"phase": "moved", "x": 612.5, "y": 300, "pid": 41, "window": "{b2}"})", numbers);
    ASSERT_TRUE(drag) << drag.error();
    EXPECT_EQ(drag->pointer, (Point{612.5, 300}));
    EXPECT_EQ(drag->window, known);
    EXPECT_EQ(kde::decodeKWinDrag(R"({"phase": "moved", "x": "612"})", numbers).error(),
              "KWin's drag was refused: its \u201Cx\u201D is not a coordinate of a screen.");
    EXPECT_EQ(kde::decodeKWinDrag(R"({"phase": 2})", numbers).error(),
              "KWin's drag was refused: its \u201Cphase\u201D is not text.");
    EXPECT_EQ(kde::decodeKWinDrag(R"({"phase": "ended", "x": 1, "y": 2, "pid": 41})", numbers).error(),
              "KWin's drag was refused: its window id is empty.");
    EXPECT_EQ(kde::decodeKWinDone(nlohmann::json::parse(R"({"done": "yes"})")).error(),
              "KWin's answer was refused: its \u201Cdone\u201D is not true or false.");
    EXPECT_EQ(kde::decodeKWinDone(nlohmann::json::parse(R"({})")), false);
}

TEST(PlasmaSession, PlasmaIsChosenOnlyOnItsWaylandSessions) {
    struct Case {
        std::optional<std::string> desktop, type, display;
        bool plasma;
    };
    const Case cases[] = {
        {"KDE", "wayland", std::nullopt, true},     {"ubuntu:KDE", std::nullopt, "wayland-0", true},
        {"KDE", "x11", "wayland-0", false},         {"GNOME", "wayland", "wayland-0", false},
        {"KDEX", "wayland", "wayland-0", false},    {std::nullopt, "wayland", "wayland-0", false},
        {"KDE", std::nullopt, std::nullopt, false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(kde::isPlasmaWayland(each.desktop, each.type, each.display), each.plasma)
            << each.desktop.value_or("-") << " " << each.type.value_or("-");
}

}  // namespace
}  // namespace pellory::platform
