// The GNOME backends: what they work out for themselves, and, in a real headless GNOME Shell with
// Pellory's extension, what a user sees them do to another program's window and shortcuts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/foundation/BackendChoice.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/session/SimSessionEvents.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/gnome/GnomeAccessibility.h"
#include "PlatformKitLinux/gnome/GnomeBackends.h"
#include "PlatformKitLinux/gnome/GnomeClipboardReader.h"
#include "PlatformKitLinux/gnome/GnomeEventSystem.h"
#include "PlatformKitLinux/gnome/GnomeScreens.h"
#include "PlatformKitLinux/gnome/GnomeSessionEvents.h"
#include "PlatformKitLinux/gnome/GnomeWorkspace.h"
#include "PlatformKitLinux/tests/FakeBusService.h"
#include "PlatformKitLinux/tests/FakeLogind.h"
#include "PlatformKitLinux/tests/GnomeShellFixture.h"
#include "PlatformKit/testing/RawTerminal.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

namespace pellory::platform {
namespace {

using gnome::ShellExtension;

TEST(GnomeSession, IsChosenForGnomeOnWaylandOnly) {
    struct Case {
        const char* desktops;
        const char* type;
        const char* waylandDisplay;
        bool gnome;
    };
    for (const auto& c : std::vector<Case>{
             {"GNOME", "wayland", "wayland-0", true},
             {"ubuntu:GNOME", "wayland", "wayland-0", true},
             {"GNOME-Classic:GNOME", nullptr, "wayland-0", true},
             {"GNOME", "x11", nullptr, false},
             {"GNOME", "x11", "wayland-0", false},
             {"KDE", "wayland", "wayland-0", false},
             {"GNOME-Flashback", "wayland", "wayland-0", false},
             {nullptr, "wayland", "wayland-0", false},
         }) {
        SCOPED_TRACE(std::string(c.desktops ? c.desktops : "(none)") + " " + (c.type ? c.type : "(none)"));
        std::map<std::string, std::string> environment;
        if (c.desktops) environment["XDG_CURRENT_DESKTOP"] = c.desktops;
        if (c.type) environment["XDG_SESSION_TYPE"] = c.type;
        if (c.waylandDisplay) environment["WAYLAND_DISPLAY"] = c.waylandDisplay;
        EXPECT_EQ(gnome::isGnomeWaylandSession([&](const std::string& name) -> std::optional<std::string> {
                      const auto found = environment.find(name);
                      if (found == environment.end()) return std::nullopt;
                      return found->second;
                  }),
                  c.gnome);
    }
}

TEST(GnomeSession, ItsBackendsAreChosenAtStartAndSayHowToSwitchTheExtensionOn) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    // Xwayland's X server is there too, and shows only the programs that run on it.
    testing::ScopedEnvironment environment({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
                                            {"XDG_SESSION_TYPE", "wayland"},
                                            {"WAYLAND_DISPLAY", "wayland-0"},
                                            {"DISPLAY", ":0"},
                                            {"DBUS_SESSION_BUS_ADDRESS", bus->address()}});
    const Backends system = systemBackends();
    EXPECT_NE(dynamic_cast<gnome::GnomeAccessibility*>(system.accessibility.get()), nullptr);
    EXPECT_NE(dynamic_cast<gnome::GnomeScreens*>(system.screens.get()), nullptr);
    EXPECT_NE(dynamic_cast<gnome::GnomeWorkspace*>(system.workspace.get()), nullptr);
    EXPECT_NE(dynamic_cast<gnome::GnomeEventSystem*>(system.events.get()), nullptr);
    EXPECT_EQ(emptySlots(system), std::vector<std::string>{});

    // Nobody serves the extension's name on this bus.
    const auto window =
        testing::offMainThread([&] { return system.accessibility->focusedWindow(AXElement::application(::getpid())); });
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().code, AXError::Code::notTrusted);
    EXPECT_FALSE(system.permissions->isAccessibilityTrusted());
    EXPECT_NE(
        system.permissions->helpText(PermissionKind::accessibility).find("gnome-extensions enable pellory@veskor.com"),
        std::string::npos);
    EXPECT_EQ(system.permissions->inputRoute(), InputRoute::gnomeShell);
    EXPECT_EQ(backendChoice(Service::shortcuts).backend, "GNOME Shell extension");
    EXPECT_EQ(backendChoice(Service::keystrokes).backend, "GNOME Shell extension");
    // Keystrokes go through the extension too: without it nothing types, and the reason says how.
    EXPECT_FALSE(system.events->canPostEvents());
    EXPECT_NE(system.events->whyCannotPost().value_or("").find("gnome-extensions enable pellory@veskor.com"),
              std::string::npos);
    const auto loop = RunLoop::spawn("tap.gnome-absent");
    const auto tap = system.events->createTap(
        TapOptions::defaultTap, maskBit(EventTypes::keyDown), [](EventType, Event&) { return true; }, *loop);
    ASSERT_FALSE(tap);
    EXPECT_EQ(tap.error().kind, TapCreationError::Kind::permissionMissing);
    EXPECT_NE(tap.error().description().find("gnome-extensions enable pellory@veskor.com"), std::string::npos);
}

TEST(GnomeClipboard, ReadsGoToXwaylandWhileTheExtensionIsNotRunning) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    struct XwaylandClipboard final : ClipboardReader {
        std::optional<std::string> text() override { return "copied in an X11 program"; }
        std::vector<std::string> types() override { return {"UTF8_STRING"}; }
        std::optional<std::string> data(std::string_view) override { return "copied in an X11 program"; }
    };
    auto extension = std::make_shared<ShellExtension>(bus->address());
    ASSERT_TRUE(extension->waitUntilLooked());
    gnome::GnomeClipboardReader reader(extension, std::make_shared<XwaylandClipboard>());
    EXPECT_EQ(testing::offMainThread([&] { return reader.text(); }), "copied in an X11 program");
    EXPECT_EQ(testing::offMainThread([&] { return reader.types(); }), std::vector<std::string>{"UTF8_STRING"});
}

TEST(GnomeShortcuts, CombinationsBecomeTheShellsAcceleratorsByKeyCode) {
    using ModifierFlags::command, ModifierFlags::control, ModifierFlags::function, ModifierFlags::option,
        ModifierFlags::shift;
    struct Case {
        std::uint16_t keyCode;
        std::uint64_t flags;
        std::optional<std::string> accelerator;
    };
    // Virtual key codes: 0x11 is T (the kernel's 20), 0x00 is A (30), 0x30 is Tab (15).
    for (const auto& c : std::vector<Case>{
             {0x11, control | option, "<Control><Alt>0x1c"},
             {0x00, shift | command, "<Shift><Super>0x26"},
             {0x30, option, "<Alt>0x17"},
             {0x00, command | function, std::nullopt},
             {0xFFFF, control, std::nullopt},
         }) {
        SCOPED_TRACE(c.keyCode);
        EXPECT_EQ(gnome::acceleratorFor({c.keyCode, c.flags}), c.accelerator);
    }
}

TEST(GnomeScreens, MonitorsTurnToScreenSpaceFromThePrimarysBottomLeft) {
    // The primary with the top bar, and a smaller monitor to its right standing 200 pixels higher.
    const auto screens = gnome::screensOf(
        {{{0, 0, 1600, 1000}, {0, 32, 1600, 968}}, {{1600, -200, 1024, 768}, {1600, -200, 1024, 768}}});
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].frame, (Rect{{0, 0}, {1600, 1000}}));
    EXPECT_EQ(screens[0].visibleFrame, (Rect{{0, 0}, {1600, 968}}));
    EXPECT_EQ(screens[1].frame, (Rect{{1600, 432}, {1024, 768}}));
    EXPECT_EQ(screens[1].id, 2u);
}

// The extension's interface as far as greeting and the focused window go, served as the extension
// serves it: its door on a private bus, the interface on a socket of its own. It names
// `focusedPid` as the focused window's program whenever asked.
class StandInShell {
public:
    StandInShell(const std::string& address, ProcessID focusedPid)
        : folder_(madeFolder(testing::scratchFolder("stand-in-shell"))),
          focusedPid_(focusedPid),
          service_(address, gnome::busName, gnome::objectPath, [this](sd_bus_message* m) { return onCall(m); },
                   false, (folder_ / "socket").string()) {}
    ~StandInShell() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    bool ready() const { return service_.ready(); }

    // Every set of key bindings asked for, oldest first; `refuse` is refused whenever asked.
    std::vector<std::vector<std::string>> bindings() {
        return service_.locked([this] { return bindings_; });
    }
    void refuse(std::string accelerator) {
        service_.locked([&] { refused_ = std::move(accelerator); });
    }
    // Another copy of the program holds the shortcuts: every set asked for is refused.
    void holdElsewhere() {
        service_.locked([&] { heldElsewhere_ = true; });
    }
    // The next `count` greetings get no answer, as from a shell too busy to answer in time.
    void leaveGreetingsUnanswered(int count) {
        service_.locked([&] { unansweredGreetings_ = count; });
    }
    // The extension goes (switched off) and comes back.
    bool restart() {
        return service_.onBus([](sd_bus* bus) {
            return sd_bus_release_name(bus, gnome::busName) >= 0 && sd_bus_request_name(bus, gnome::busName, 0) >= 0;
        });
    }

    void emitFocusChanged(std::uint64_t window, ProcessID pid, const char* appId) {
        service_.onPeers([&](sd_bus* peer) {
            sd_bus_emit_signal(peer, gnome::objectPath, gnome::interfaceName, "FocusChanged", "tisi", window, pid, appId,
                               0);
        });
    }

private:
    static std::filesystem::path madeFolder(const std::filesystem::path& folder) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }

    int onCall(sd_bus_message* message) {
        if (sd_bus_message_is_method_call(message, gnome::doorInterface, "Address"))
            return sd_bus_reply_method_return(message, "s", ("unix:path=" + (folder_ / "socket").string()).c_str());
        if (sd_bus_message_is_method_call(message, gnome::interfaceName, "Hello")) {
            if (unansweredGreetings_ > 0) {
                --unansweredGreetings_;
                return 1;
            }
            return sd_bus_reply_method_return(message, "u", gnome::interfaceVersion);
        }
        if (sd_bus_message_is_method_call(message, gnome::interfaceName, "SetKeyBindings")) {
            std::vector<std::string> asked;
            char** strings = nullptr;
            if (sd_bus_message_read_strv(message, &strings) < 0) return -EINVAL;
            for (char** each = strings; each && *each; ++each) {
                asked.emplace_back(*each);
                std::free(*each);
            }
            std::free(strings);
            bindings_.push_back(asked);
            if (heldElsewhere_)
                return sd_bus_reply_method_errorf(message, "com.veskor.pellory.GnomeShell.Error.KeyBindingsHeld",
                                                  "Another copy of Pellory holds the shortcuts in GNOME Shell.");
            std::vector<std::string> refusedNow;
            for (const auto& accelerator : asked)
                if (accelerator == refused_) refusedNow.push_back(accelerator);
            sd_bus_message* reply = nullptr;
            int result = sd_bus_message_new_method_return(message, &reply);
            if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "s");
            for (const auto& accelerator : refusedNow)
                if (result >= 0) result = sd_bus_message_append_basic(reply, SD_BUS_TYPE_STRING, accelerator.c_str());
            if (result >= 0) result = sd_bus_message_close_container(reply);
            if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return result < 0 ? result : 1;
        }
        if (sd_bus_message_is_method_call(message, gnome::interfaceName, "FocusedWindow"))
            return sd_bus_reply_method_return(message, "tis(iiii)(iiii)", std::uint64_t{7}, focusedPid_, "", 0, 0, 100,
                                              100, 0, 0, 100, 100);
        return 0;
    }

    std::filesystem::path folder_;
    ProcessID focusedPid_;
    std::vector<std::vector<std::string>> bindings_;
    std::string refused_;
    bool heldElsewhere_ = false;
    int unansweredGreetings_ = 0;
    testing::FakeBusService service_;
};

// A shell too busy to answer the first greeting in time (5 s) is greeted again, not given up on.
TEST(GnomeShellGreeting, AGreetingLeftUnansweredIsSentAgain) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    StandInShell shell(bus->address(), 0);
    ASSERT_TRUE(shell.ready());
    shell.leaveGreetingsUnanswered(1);
    auto extension = std::make_shared<ShellExtension>(bus->address());
    ASSERT_TRUE(extension->waitUntilLooked(std::chrono::seconds(30)));
    EXPECT_TRUE(extension->isReady()) << extension->whyNotReady().value_or("");
}

TEST(GnomeWorkspaceFocus, AFocusChangeHeardWhileTheFirstLookIsOnItsWayIsNotUndoneByIt) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    const ProcessID before = 4001, after = 4002;
    StandInShell shell(bus->address(), before);
    ASSERT_TRUE(shell.ready());
    platform::testing::ManualWork work({"com.veskor.pellory.gnome-focus"});
    // Declared before the extension, whose thread calls the listener below until it goes.
    std::mutex mutex;
    std::condition_variable heard;
    bool focusHeard = false;
    auto extension = std::make_shared<ShellExtension>(bus->address());
    gnome::GnomeWorkspace workspace(std::make_shared<LinuxWorkspace>(), extension);
    extension->listen({.focusChanged =
                           [&](const gnome::ShellWindow&) {
                               {
                                   std::lock_guard lock(mutex);
                                   focusHeard = true;
                               }
                               heard.notify_all();
                           },
                       .keyBindingActivated = nullptr,
                       .clipboardChanged = nullptr,
                       .readinessChanged = nullptr});
    ASSERT_TRUE(extension->waitUntilLooked());
    ASSERT_TRUE(extension->isReady());
    ASSERT_EQ(work.pending(), 1u) << "the first look at the focused window is asked";

    // The user moves the focus before the first look is answered with what was focused before.
    shell.emitFocusChanged(8, after, "");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(heard.wait_for(lock, std::chrono::seconds(10), [&] { return focusHeard; }));
    }
    ASSERT_TRUE(work.runNext());
    EXPECT_EQ(workspace.frontmostProcessIdentifier(), after);
}

TEST(GnomeShortcutBindings, FollowTheEnabledActiveTapsAndAreAskedAgainWhenTheExtensionReturns) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    StandInShell shell(bus->address(), 0);
    ASSERT_TRUE(shell.ready());
    shell.refuse("<Alt>0x17");
    platform::testing::ManualWork work({"com.veskor.pellory.gnome-shortcuts"});
    // Declared before the extension, whose thread calls the listener below until it goes.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> readiness;
    auto extension = std::make_shared<ShellExtension>(bus->address());
    gnome::GnomeEventSystem events(extension);
    extension->listen({.focusChanged = nullptr,
                       .keyBindingActivated = nullptr,
                       .clipboardChanged = nullptr,
                       .readinessChanged = [&](bool ready) {
                           {
                               std::lock_guard lock(mutex);
                               readiness.push_back(ready);
                           }
                           changed.notify_all();
                       }});
    ASSERT_TRUE(extension->waitUntilLooked());
    work.runAll();
    const auto loop = RunLoop::spawn("tap.gnome-bindings");
    const auto never = [](EventType, Event&) { return true; };
    auto active = events.createTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown), never, *loop);
    auto listening = events.createTap(TapOptions::listenOnly, maskBit(EventTypes::keyDown), never, *loop);
    ASSERT_TRUE(active);
    // Nothing would reach a tap that only watches: it is refused with why, never made to hear nothing.
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error().kind, TapCreationError::Kind::unavailable);
    EXPECT_NE(listening.error().reason.find("the selection bar's automatic mode"), std::string::npos)
        << listening.error().reason;
    const Swallowable::KeyCombination controlOptionT{0x11, ModifierFlags::control | ModifierFlags::option};
    const Swallowable::KeyCombination optionTab{0x30, ModifierFlags::option};
    const Swallowable::ButtonCombination rightDrag{Swallowable::MouseButton::right, 0};
    (*active)->setSwallowable({.keyDowns = {controlOptionT, optionTab}, .mouseButtons = {rightDrag}});
    work.runAll();
    ASSERT_FALSE(shell.bindings().empty());
    EXPECT_EQ(shell.bindings().back(), (std::vector<std::string>{"<Alt>0x17", "<Control><Alt>0x1c"}));
    EXPECT_EQ((*active)->heldElsewhere().keyDowns, std::vector{optionTab});
    EXPECT_EQ((*active)->heldElsewhere().mouseButtons, std::vector{rightDrag}) << "the shell keeps every button";

    (*active)->setEnabled(false);
    work.runAll();
    EXPECT_EQ(shell.bindings().back(), std::vector<std::string>{}) << "a switched-off tap's keys go back";
    (*active)->setEnabled(true);
    work.runAll();
    const auto asked = shell.bindings().size();

    // Switched off and on again, the extension holds nothing until asked again.
    ASSERT_TRUE(shell.restart());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return readiness.size() >= 2 && !readiness[readiness.size() - 2] && readiness.back();
        }));
    }
    work.runAll();
    ASSERT_GT(shell.bindings().size(), asked);
    EXPECT_EQ(shell.bindings().back(), (std::vector<std::string>{"<Alt>0x17", "<Control><Alt>0x1c"}));

    active->reset();
    work.runAll();
    EXPECT_EQ(shell.bindings().back(), std::vector<std::string>{}) << "a tap that went holds no key";
}

// A second copy of the program (a second launch, a probe) never contends for the running copy's
// shortcuts: a tap that wants none asks the shell nothing, and one whose keys the shell keeps for
// the other copy finds every one held elsewhere.
TEST(GnomeShortcutBindings, AnotherCopyHoldingTheShortcutsLeavesEveryCombinationHeldElsewhere) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    StandInShell shell(bus->address(), 0);
    ASSERT_TRUE(shell.ready());
    shell.holdElsewhere();
    platform::testing::ManualWork work({"com.veskor.pellory.gnome-shortcuts"});
    auto extension = std::make_shared<ShellExtension>(bus->address());
    gnome::GnomeEventSystem events(extension);
    ASSERT_TRUE(extension->waitUntilLooked());
    work.runAll();
    const auto loop = RunLoop::spawn("tap.gnome-held");
    const auto never = [](EventType, Event&) { return true; };

    // What the diagnosis does to see whether a tap can be made.
    auto probe = events.createTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown), never, *loop);
    ASSERT_TRUE(probe);
    (*probe)->setEnabled(false);
    probe->reset();
    work.runAll();
    EXPECT_TRUE(shell.bindings().empty()) << "a tap that wants no key asks the shell nothing";

    auto tap = events.createTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown), never, *loop);
    ASSERT_TRUE(tap);
    bool told = false;
    (*tap)->setOnHeldElsewhereChanged([&] { told = true; });
    const Swallowable::KeyCombination controlOptionT{0x11, ModifierFlags::control | ModifierFlags::option};
    const Swallowable::KeyCombination commandSpace{0x31, ModifierFlags::command};
    (*tap)->setSwallowable({.keyDowns = {controlOptionT, commandSpace}});
    work.runAll();
    ASSERT_EQ(shell.bindings().size(), 1u);
    EXPECT_EQ((*tap)->heldElsewhere().keyDowns, (std::vector{controlOptionT, commandSpace}));
    EXPECT_TRUE(told);
}

TEST(GnomeActivations, TheFocusMovingToAnotherProgramIsAnActivationOnTheMainThreadOncePerProgram) {
    auto bus = testing::PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    StandInShell shell(bus->address(), 0);
    ASSERT_TRUE(shell.ready());
    ManualMainLoop loop;
    platform::testing::ManualWork work({"com.veskor.pellory.gnome-activation"});
    // Declared before the extension, whose thread calls the listener below until it goes.
    std::mutex mutex;
    std::condition_variable changed;
    int focusChanges = 0;
    auto extension = std::make_shared<ShellExtension>(bus->address());
    gnome::GnomeSessionEvents events(std::make_shared<SimSessionEvents>(), extension,
                                     std::make_shared<LinuxWorkspace>());
    std::vector<std::optional<RunningApplication>> activated;
    ScopedConnection observing =
        events.observeDidActivateApplication([&](std::optional<RunningApplication> app) { activated.push_back(app); });
    extension->listen({.focusChanged =
                           [&](const gnome::ShellWindow&) {
                               {
                                   std::lock_guard lock(mutex);
                                   ++focusChanges;
                               }
                               changed.notify_all();
                           },
                       .keyBindingActivated = nullptr,
                       .clipboardChanged = nullptr,
                       .readinessChanged = nullptr});
    ASSERT_TRUE(extension->waitUntilLooked());
    const auto focusOn = [&](std::uint64_t window) {
        // Counted before the signal goes: its listener may run before this thread looks again.
        int before = 0;
        {
            std::lock_guard lock(mutex);
            before = focusChanges;
        }
        // This test's own process stands for the program whose window took the focus.
        shell.emitFocusChanged(window, ::getpid(), "");
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return focusChanges > before; });
    };
    ASSERT_TRUE(focusOn(1));
    ASSERT_TRUE(focusOn(2));  // another window of the same program
    work.runAll();
    EXPECT_TRUE(activated.empty()) << "observers hear it on the main thread only";
    loop.runUntilIdle();
    ASSERT_EQ(activated.size(), 1u);
    ASSERT_TRUE(activated.front());
    EXPECT_EQ(activated.front()->processIdentifier, ::getpid());
}

using GnomeBackends = testing::GnomeShellSuite;

using testing::frontTerminal;

TEST_F(GnomeBackends, AccessibilityMovesAnotherProgramsWindowInOneRequest) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        ASSERT_TRUE(extension->waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(frontTerminal(*session_, *extension, foot), 0u);
        gnome::GnomeAccessibility accessibility(extension);
        ASSERT_TRUE(accessibility.isProcessTrusted());
        const auto window = accessibility.focusedWindow(AXElement::application(foot->pid()));
        ASSERT_TRUE(window);
        ASSERT_TRUE(accessibility.setFrame(*window, {{120, 80}, {640, 420}}));
        EXPECT_EQ(accessibility.position(*window), (Point{120, 80}));
        EXPECT_EQ(accessibility.size(*window), (Size{640, 420}));
        ASSERT_TRUE(accessibility.setPosition(*window, {300, 200}));
        EXPECT_EQ(accessibility.size(*window), (Size{640, 420})) << "a move keeps the size";

        foot->signal(SIGKILL);
        foot->waitForExit();
        ASSERT_TRUE(session_->waitUntil([&] { return !accessibility.position(*window); }));
        EXPECT_EQ(accessibility.position(*window).error().code, AXError::Code::invalidElement);
        EXPECT_EQ(accessibility.focusedWindow(AXElement::application(foot->pid())).error().code,
                  AXError::Code::noValue);
    });
}

TEST_F(GnomeBackends, ScreensAnswerTheMainThreadFromWhatTheShellLastSaid) {
    platform::testing::ManualWork work({"com.veskor.pellory.gnome-screens"});
    auto extension = std::make_shared<ShellExtension>(session_->busAddress());
    gnome::GnomeScreens screens(extension);
    ASSERT_TRUE(testing::offMainThread([&] { return extension->waitUntilLooked(); }));
    EXPECT_TRUE(screens.screens().empty()) << "nothing is known before the first reading";
    work.runAll();
    // Asked on this (main) thread: a call to the shell here would fail the test.
    const auto known = screens.screens();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known.front().frame, (Rect{{0, 0}, {1600, 1000}}));
    EXPECT_EQ(known.front().visibleFrame.origin.y, 0) << "the top bar is at the top, away from the origin";
    EXPECT_LT(known.front().visibleFrame.size.height, 1000);
    EXPECT_EQ(screens.mainScreen(), known.front());
}

TEST_F(GnomeBackends, WorkspaceKnowsTheFrontmostFromTheShellAndQuitsPolitely) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        auto linux = std::make_shared<LinuxWorkspace>();
        gnome::GnomeWorkspace workspace(linux, extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(frontTerminal(*session_, *extension, foot), 0u);
        ASSERT_TRUE(session_->waitUntil([&] { return workspace.frontmostProcessIdentifier() == foot->pid(); }));
        const auto frontmost = workspace.frontmostApplication();
        ASSERT_TRUE(frontmost);
        EXPECT_EQ(frontmost->processIdentifier, foot->pid());
        EXPECT_EQ(frontmost->bundleIdentifier, "foot");
        EXPECT_TRUE(frontmost->isActive);

        const auto shown = workspace.onScreenWindows();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().ownerPID, foot->pid()) << "front to back";

        EXPECT_TRUE(workspace.terminate(foot->pid()));
        const auto exit = foot->waitForExit();
        ASSERT_TRUE(exit) << "foot did not close its window when asked";
        EXPECT_FALSE(exit->signal) << "a polite close sends no signal";
        EXPECT_FALSE(workspace.terminate(foot->pid())) << "a program without windows cannot be asked";
    });
}

TEST_F(GnomeBackends, AShortcutOfATapFiresAsItsKeyDownAndOneTheShellKeepsIsHeldElsewhere) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        // Declared first: the tap's callbacks and the bus thread reach them until everything after goes.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Event> seen;
        bool heldChanged = false;
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        gnome::GnomeEventSystem events(extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        auto loop = RunLoop::spawn("tap.gnome");
        auto tap = events.createTap(
            TapOptions::defaultTap, maskBit(EventTypes::keyDown),
            [&](EventType, Event& event) {
                {
                    std::lock_guard lock(mutex);
                    seen.push_back(event);
                }
                changed.notify_all();
                return false;
            },
            *loop);
        ASSERT_TRUE(tap) << tap.error().description();
        (*tap)->setOnHeldElsewhereChanged([&] {
            {
                std::lock_guard lock(mutex);
                heldChanged = true;
            }
            changed.notify_all();
        });
        const Swallowable::KeyCombination controlOptionT{0x11, ModifierFlags::control | ModifierFlags::option};
        const Swallowable::KeyCombination optionTab{0x30, ModifierFlags::option};
        (*tap)->setSwallowable({.keyDowns = {controlOptionT, optionTab}});
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return heldChanged; }));
        }
        EXPECT_EQ((*tap)->heldElsewhere().keyDowns, std::vector{optionTab});

        ASSERT_TRUE(session_->pressKeys({29, 56, 20}));  // left Control, left Alt, T
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !seen.empty(); }));
        EXPECT_EQ(seen.front().type, EventTypes::keyDown);
        EXPECT_EQ(seen.front().keyCode, controlOptionT.keyCode);
        EXPECT_EQ(seen.front().flags, controlOptionT.flags);
    });
}

// A foot whose raw line keeps the first `count` bytes typed into it, in front; null when it never
// said its line was raw or never took the focus.
std::unique_ptr<testing::RawTerminal> rawTerminalInFront(testing::GnomeShellSession& session, ShellExtension& extension,
                                                         std::size_t count) {
    auto terminal = testing::RawTerminal::start(
        [&](const std::vector<std::string>& arguments) { return session.run("foot", arguments); },
        session.runtimeFolder(), count);
    if (!terminal) return nullptr;
    const auto pid = terminal->process().pid();
    if (!session.waitUntil([&] {
            if (extension.windowOf(pid).value_or(0) == 0) return false;
            extension.activateApplication(pid);
            const auto now = extension.focusedWindow();
            return now && now->window.pid == pid;
        }))
        return nullptr;
    return terminal;
}

// The key of the US layout's `key` goes down and up, carrying `flags`.
void typeKeystroke(EventSystem& events, char32_t key, std::uint64_t flags) {
    Event event;
    event.type = EventTypes::keyDown;
    event.keyCode = *KeyCodeTable::usLayoutKeyCode(key);
    event.flags = flags;
    events.post(event);
    event.type = EventTypes::keyUp;
    events.post(event);
}

// Copy's Ctrl+C, Close window's Ctrl+W and a typed Shift+X reach the program in front as a
// terminal reads them; a Shift the user holds on another keyboard is still held after a keystroke
// that pressed and let go of Shift itself.
TEST_F(GnomeBackends, KeystrokesReachTheProgramInFrontAndLeaveAnotherKeyboardsShiftHeld) {
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        ASSERT_TRUE(extension->waitUntilLooked());
        gnome::GnomeEventSystem events(extension);
        ASSERT_TRUE(events.canPostEvents());
        auto terminal = rawTerminalInFront(*session_, *extension, 5);
        ASSERT_TRUE(terminal);
        const auto type = [&](char32_t key, std::uint64_t flags) {
            typeKeystroke(events, key, flags);
            // A call answered after them: the shell has taken the keys.
            ASSERT_TRUE(extension->focusedWindow());
        };
        type('c', ModifierFlags::control);
        type('w', ModifierFlags::control);
        type('x', ModifierFlags::shift);
        constexpr std::uint32_t leftShift = 42, zKey = 44;
        ASSERT_TRUE(session_->sendKey(leftShift, true));
        type('x', ModifierFlags::shift);
        ASSERT_TRUE(session_->pressKeys({zKey}));
        ASSERT_TRUE(session_->sendKey(leftShift, false));
        EXPECT_EQ(terminal->bytes(), std::string("\x03\x17XXZ"));
    });
}

// The shell keeps one modifier state for every keyboard: a wait for the user to let go of Alt
// ends when the user's keyboard lets it go, and answers Alt still held at its bound otherwise.
TEST_F(GnomeBackends, AWaitForModifiersEndsAsTheUserLetsGoOrSaysWhatIsStillHeld) {
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        ASSERT_TRUE(extension->waitUntilLooked());
        gnome::GnomeEventSystem events(extension);
        const auto altShift = ModifierFlags::option | ModifierFlags::shift;
        EXPECT_EQ(events.awaitModifiersLetGo(altShift, std::chrono::minutes(1)).flags, 0u);

        constexpr std::uint32_t leftAlt = 56;
        ASSERT_TRUE(session_->sendKey(leftAlt, true));
        // The shell's input thread has it after a while: each look is a round trip to the shell.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (events.awaitModifiersLetGo(altShift, std::chrono::milliseconds(0)).flags != ModifierFlags::option)
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the shell never held Alt";
        EXPECT_EQ(events.awaitModifiersLetGo(altShift, std::chrono::milliseconds(50)).flags, ModifierFlags::option);
        // Control, which the keystroke carries, is not waited for.
        EXPECT_EQ(events.awaitModifiersLetGo(ModifierFlags::control, std::chrono::minutes(1)).flags, 0u);

        auto waiting = std::async(std::launch::async,
                                  [&] { return events.awaitModifiersLetGo(altShift, std::chrono::minutes(1)); });
        ASSERT_TRUE(session_->sendKey(leftAlt, false));
        const auto let = waiting.get();
        EXPECT_EQ(let.flags, 0u);
        EXPECT_EQ(let.whyUntold, "");
    });
}

// A modifier the user presses again on another keyboard after the program's wait, before its
// keys reach the shell: the key goes down once the user lets go, carrying only its own Ctrl; one
// still held after the shell's wait is dropped with its going up, and the program is told.
TEST_F(GnomeBackends, AKeystrokeWaitsInTheShellForAnotherKeyboardsAltAndIsDroppedWhenItStays) {
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> dropped;
        extension->listen({.focusChanged = nullptr,
                           .keyBindingActivated = nullptr,
                           .clipboardChanged = nullptr,
                           .monitorsChanged = nullptr,
                           .windowDragged = nullptr,
                           .panelPlaced = nullptr,
                           .indicatorActivated = nullptr,
                           .indicatorOpened = nullptr,
                           .keyboardLayoutChanged = nullptr,
                           .keystrokeDropped =
                               [&](std::uint32_t key, std::uint32_t held) {
                                   std::lock_guard lock(mutex);
                                   dropped.emplace_back(key, held);
                                   changed.notify_all();
                               },
                           .readinessChanged = nullptr});
        ASSERT_TRUE(extension->waitUntilLooked());
        gnome::GnomeEventSystem events(extension);
        auto terminal = rawTerminalInFront(*session_, *extension, 2);
        ASSERT_TRUE(terminal);
        constexpr std::uint32_t leftAlt = 56, wKey = 17, zKey = 44;
        const auto holdAlt = [&] {
            if (!session_->sendKey(leftAlt, true)) return false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (events.awaitModifiersLetGo(ModifierFlags::option, std::chrono::milliseconds(0)).flags == 0)
                if (std::chrono::steady_clock::now() > until) return false;
            return true;
        };

        ASSERT_TRUE(holdAlt()) << "the shell never held Alt";
        typeKeystroke(events, 'c', ModifierFlags::control);
        ASSERT_TRUE(extension->focusedWindow());  // the shell has the keys
        ASSERT_TRUE(session_->sendKey(leftAlt, false));
        EXPECT_TRUE(terminal->waitForBytes(1)) << "Ctrl+C never came";

        ASSERT_TRUE(holdAlt()) << "the shell never held Alt again";
        typeKeystroke(events, 'w', ModifierFlags::control);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !dropped.empty(); }));
            EXPECT_EQ(dropped, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{wKey, ShellExtension::altKey}}));
        }
        ASSERT_TRUE(session_->sendKey(leftAlt, false));
        ASSERT_TRUE(session_->pressKeys({zKey}));
        EXPECT_TRUE(terminal->waitForBytes(2));
        EXPECT_EQ(terminal->bytes(), "\x03z") << "Alt+Ctrl+C comes as ESC and 0x03, Ctrl+W as 0x17";
    });
}

// A program that leaves the bus between a key's going down and its going up leaves nothing held:
// the shell lets its key and modifiers go, so the user's next key does not carry them.
TEST_F(GnomeBackends, KeysAProgramLeavesHeldDownAreLetGo) {
    testing::offMainThread([&] {
        auto watching = std::make_shared<ShellExtension>(session_->busAddress());
        ASSERT_TRUE(watching->waitUntilLooked());
        gnome::GnomeEventSystem events(watching);
        auto terminal = rawTerminalInFront(*session_, *watching, 1);
        ASSERT_TRUE(terminal);
        constexpr std::uint32_t cKey = 46;
        auto leaving = std::make_unique<ShellExtension>(session_->busAddress());
        ASSERT_TRUE(leaving->waitUntilLooked());
        ASSERT_TRUE(leaving->typeKey(cKey, ShellExtension::controlKey, true));
        ASSERT_TRUE(terminal->waitForBytes(1)) << "Ctrl+C never went down";
        leaving.reset();
        EXPECT_EQ(events.awaitModifiersLetGo(ModifierFlags::control, std::chrono::seconds(30)).flags, 0u)
            << "Ctrl stayed down after the program left";
    });
}

// GNOME Shell lets no program grab Escape alone: a tap that declares it hears it held elsewhere,
// and the user's Escape still reaches the terminal in front.
TEST_F(GnomeBackends, TheShellKeepsEscapeAloneForItselfAndTheTerminal) {
    testing::offMainThread([&] {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Event> seen;
        bool heldChanged = false;
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        ASSERT_TRUE(extension->waitUntilLooked());
        gnome::GnomeEventSystem events(extension);
        auto terminal = testing::RawTerminal::start(
            [&](const std::vector<std::string>& arguments) { return session_->run("foot", arguments); },
            session_->runtimeFolder(), 1);
        ASSERT_TRUE(terminal);
        const auto pid = terminal->process().pid();
        ASSERT_TRUE(session_->waitUntil([&] {
            if (extension->windowOf(pid).value_or(0) == 0) return false;
            extension->activateApplication(pid);
            const auto now = extension->focusedWindow();
            return now && now->window.pid == pid;
        }));
        auto loop = RunLoop::spawn("tap.gnome");
        auto tap = events.createTap(
            TapOptions::defaultTap, maskBit(EventTypes::keyDown),
            [&](EventType, Event& event) {
                {
                    std::lock_guard lock(mutex);
                    seen.push_back(event);
                }
                changed.notify_all();
                return false;
            },
            *loop);
        ASSERT_TRUE(tap) << tap.error().description();
        (*tap)->setOnHeldElsewhereChanged([&] {
            {
                std::lock_guard lock(mutex);
                heldChanged = true;
            }
            changed.notify_all();
        });
        const Swallowable::KeyCombination escape{0x35, 0};
        (*tap)->setSwallowable({.keyDowns = {escape}});
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return heldChanged; }));
        }
        EXPECT_EQ((*tap)->heldElsewhere().keyDowns, std::vector{escape});

        constexpr std::uint32_t escapeKey = 1;
        ASSERT_TRUE(session_->pressKeys({escapeKey}));
        EXPECT_EQ(terminal->bytes(), "\x1b");
        std::lock_guard lock(mutex);
        EXPECT_TRUE(seen.empty());
    });
}

}  // namespace
}  // namespace pellory::platform
