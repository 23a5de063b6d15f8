#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/foundation/BackendChoice.h"
#include "PlatformKit/keyboard/SimKeyboardLayouts.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/multitouch/SimMultitouch.h"
#include "PlatformKit/session/SimSessionEvents.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/accessibility/UnavailableAccessibility.h"
#include "PlatformKitLinux/events/UnavailableEventSystem.h"
#include "PlatformKitLinux/keyboard/X11KeyboardLayouts.h"
#include "PlatformKitLinux/keyboard/XkbKeyboardLayouts.h"
#include "PlatformKitLinux/notifications/FreedesktopNotifications.h"
#include "PlatformKitLinux/power/LogindPower.h"
#include "PlatformKitLinux/screens/UnavailableScreens.h"
#include "PlatformKitLinux/session/LogindSessionEvents.h"
#include "PlatformKitLinux/sway/SwayAccessibility.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"
#include "PlatformKitLinux/sway/SwayScreens.h"
#include "PlatformKitLinux/sway/SwaySessionEvents.h"
#include "PlatformKitLinux/sway/SwayWorkspace.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "PlatformKitLinux/x11/X11Accessibility.h"
#include "PlatformKitLinux/x11/X11Screens.h"
#include "PlatformKitLinux/x11/X11SessionEvents.h"
#include "PlatformKitLinux/x11/X11Workspace.h"

namespace pellory::platform {
namespace {

using testing::ScopedEnvironment;
using testing::X11Session;

// No X server and no Wayland: what a headless machine or a text console gives.
std::map<std::string, std::optional<std::string>> noDisplay() {
    return {{"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"SWAYSOCK", std::nullopt},
            {"XDG_SESSION_TYPE", "tty"}};
}

// Every slot gets a backend of this system, so nothing the program runs on is a sim; a service
// without a real backend yet says so and never pretends to work.
TEST(Platform, SystemBackendsFillEverySlotAndNoneIsASim) {
    ScopedEnvironment environment(noDisplay());
    const Backends system = systemBackends();
    // Session events connect only once something observes them.
    EXPECT_EQ(emptySlots(system), std::vector<std::string>{});

    EXPECT_EQ(dynamic_cast<ManualClock*>(system.clock.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimKeyboardLayouts*>(system.keyboardLayouts.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimEventSystem*>(system.events.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimPermissions*>(system.permissions.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimLoginItemService*>(system.loginItemService.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimKeychain*>(system.keychain.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimMultitouch*>(system.multitouch.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimSessionEvents*>(system.sessionEvents.get()), nullptr);
    // The sim world's accessibility, workspace and screens are its own private types.
    EXPECT_NE(dynamic_cast<UnavailableAccessibility*>(system.accessibility.get()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxWorkspace*>(system.workspace.get()), nullptr);
    EXPECT_NE(dynamic_cast<UnavailableScreens*>(system.screens.get()), nullptr);
    EXPECT_NE(dynamic_cast<LogindPower*>(system.power.get()), nullptr);
    EXPECT_NE(dynamic_cast<FreedesktopNotifications*>(system.notifications.get()), nullptr);
}

TEST(Platform, UnavailableBackendsFailEveryCallWithASentence) {
    ScopedEnvironment environment(noDisplay());
    const Backends system = systemBackends();

    // Input comes from the input devices, which these machines may lack or not let us read.
    const auto loop = RunLoop::spawn("platform-test");
    if (dynamic_cast<UnavailableEventSystem*>(system.events.get())) {
        EXPECT_FALSE(system.events->canPostEvents());
        const auto tap = system.events->createTap(TapOptions::listenOnly, 1, {}, *loop);
        ASSERT_FALSE(tap.has_value());
        EXPECT_TRUE(tap.error().description().starts_with("Could not create an event tap: "))
            << tap.error().description();
    }

    // Not trusted, so whatever needs accessibility warns instead of trusting a sim.
    auto& ax = *system.accessibility;
    EXPECT_FALSE(ax.isProcessTrusted());
    const AXElement app = AXElement::application(42);
    const AXElement window{42, 7};
    const AXError unavailable{AXError::Code::unavailable};
    EXPECT_EQ(ax.focusedWindow(app).error(), unavailable);
    EXPECT_EQ(ax.position(window).error(), unavailable);
    EXPECT_EQ(ax.size(window).error(), unavailable);
    EXPECT_EQ(ax.setPosition(window, {1, 2}).error(), unavailable);
    EXPECT_EQ(ax.setSize(window, {3, 4}).error(), unavailable);
    EXPECT_EQ(ax.enhancedUserInterface(app).error(), unavailable);
    EXPECT_EQ(ax.setEnhancedUserInterface(app, false).error(), unavailable);
    EXPECT_EQ(unavailable.description(),
              "This system has no accessibility backend yet, so other programs' windows cannot be read or moved.");

    EXPECT_TRUE(system.screens->screens().empty());
    EXPECT_EQ(system.screens->mainScreen(), std::nullopt);

    loop->stop();
}

// Without a readable keyboard or mouse the input-device backend is unavailable and says why: a
// permission to grant when the devices are there, a missing backend when they are not.
TEST(Platform, InputDeviceBackendsSayWhyTheyAreUnavailable) {
    testing::TemporaryHome home;
    const auto empty = home.path() / "input-empty";
    const auto unreadable = home.path() / "input-files";
    std::filesystem::create_directories(empty);
    // A file where a device node should be opens, but answers no input ioctl.
    testing::writeFixtureFile(unreadable / "event0", "not a device");
    struct Case {
        const char* name;
        std::filesystem::path folder;
        std::string reason;
        TapCreationError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"no folder", home.path() / "missing", "there are no input devices in " + (home.path() / "missing").string(),
         TapCreationError::Kind::unavailable},
        {"an empty folder", empty, "there are no input devices in " + empty.string(),
         TapCreationError::Kind::unavailable},
        {"nothing readable", unreadable, "the input devices in " + unreadable.string() + " cannot be read",
         TapCreationError::Kind::permissionMissing},
    };
    const auto loop = RunLoop::spawn("platform-test");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = deviceEvents(c.folder, home.path() / "uinput");
        ASSERT_NE(dynamic_cast<UnavailableEventSystem*>(events.get()), nullptr);
        EXPECT_FALSE(events->canPostEvents());
        const auto tap = events->createTap(TapOptions::listenOnly, 1, {}, *loop);
        ASSERT_FALSE(tap.has_value());
        EXPECT_EQ(tap.error(), (TapCreationError{c.reason, c.kind}));
        EXPECT_EQ(tap.error().description(), "Could not create an event tap: " + c.reason + ".");
    }
    loop->stop();
}

TEST(Platform, X11IsChosenWhereAnXServerAnswersOutsideAWaylandSession) {
    const std::string wayland =
        "This is a Wayland session, whose X server would show Pellory only the programs that run on X11.";
    const std::string unnamed = "No X server is named: DISPLAY is not set.";
    const std::string silent = "No X server answers on display :1.";
    struct Case {
        const char* name;
        DisplaySession session;
        bool answers;
        std::optional<std::string> whyNot;
        bool connects;
    };
    const std::vector<Case> cases = {
        {"an X11 session", {":1", std::nullopt, "x11"}, true, std::nullopt, true},
        {"a session that does not say", {":1", std::nullopt, std::nullopt}, true, std::nullopt, true},
        {"started from a console", {":1", std::nullopt, "tty"}, true, std::nullopt, true},
        {"a Wayland compositor nested in X11", {":1", "wayland-1", "x11"}, true, std::nullopt, true},
        {"no server answers", {":1", std::nullopt, "x11"}, false, silent, true},
        {"DISPLAY unset", {std::nullopt, std::nullopt, "x11"}, true, unnamed, false},
        {"DISPLAY empty", {"", std::nullopt, std::nullopt}, true, unnamed, false},
        {"Wayland without Xwayland", {std::nullopt, "wayland-0", "wayland"}, false, wayland, false},
        {"Wayland with Xwayland", {":0", "wayland-0", "wayland"}, true, wayland, false},
        {"Wayland that does not say so", {":0", "wayland-0", std::nullopt}, true, wayland, false},
        {"a Wayland session type alone", {":0", std::nullopt, "wayland"}, true, wayland, false},
        {"an empty WAYLAND_DISPLAY", {":1", "", std::nullopt}, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> connected;
        const auto whyNot = whyNotX11(c.session, [&](const std::string& display) -> std::optional<std::string> {
            connected.push_back(display);
            if (c.answers) return std::nullopt;
            return "No X server answers on display " + display + ".";
        });
        EXPECT_EQ(whyNot, c.whyNot);
        EXPECT_EQ(connected, c.connects ? std::vector<std::string>{*c.session.display} : std::vector<std::string>{});
    }
}

TEST(Platform, SwayIsChosenWhereWaylandNamesACompositorSocketThatAnswers) {
    struct Case {
        const char* name;
        DisplaySession session;
        bool answers;
        std::optional<std::string> whyNot;
    };
    const std::string noWayland = "No Wayland compositor is named: WAYLAND_DISPLAY is not set.";
    const std::string noSocket = "The Wayland compositor offers no sway IPC socket: SWAYSOCK is not set.";
    const std::vector<Case> cases = {
        {"a sway session", {std::nullopt, "wayland-1", "wayland", "/run/sway.sock"}, true, std::nullopt},
        {"with Xwayland, in a session that does not say", {":0", "wayland-1", std::nullopt, "/run/sway.sock"}, true,
         std::nullopt},
        {"a socket nobody answers", {std::nullopt, "wayland-1", "wayland", "/run/sway.sock"}, false,
         "Nothing answers on /run/sway.sock."},
        {"another compositor", {std::nullopt, "wayland-0", "wayland", std::nullopt}, true, noSocket},
        {"an empty SWAYSOCK", {std::nullopt, "wayland-0", "wayland", ""}, true, noSocket},
        {"a socket left from a compositor in another session", {":0", std::nullopt, "x11", "/run/sway.sock"}, true,
         noWayland},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> connected;
        const auto whyNot = whyNotSway(c.session, [&](const std::string& socket) -> std::optional<std::string> {
            connected.push_back(socket);
            if (c.answers) return std::nullopt;
            return "Nothing answers on " + socket + ".";
        });
        EXPECT_EQ(whyNot, c.whyNot);
        const bool named = c.session.waylandDisplay && c.session.swaySocket && !c.session.swaySocket->empty();
        EXPECT_EQ(connected, named ? std::vector<std::string>{*c.session.swaySocket} : std::vector<std::string>{});
    }
}

// On a sway session the windows, screens and activations come from its IPC socket, and a view's
// application is the desktop entry that claims its app_id.
TEST(Platform, SystemBackendsOnASwaySessionUseTheCompositor) {
    std::string why;
    const auto session = testing::SwaySession::start(&why, 1600, 1000);
    if (!session) GTEST_SKIP() << why;
    testing::TemporaryHome home;
    testing::writeFixtureFile(home.path() / "data/applications/org.example.PelloryTest.desktop",
                              "[Desktop Entry]\nType=Application\nName=Pellory Test\nExec=nothing-runs-this\n"
                              "StartupWMClass=pellory-test\n");
    const auto foot = session->run("foot", {"--app-id", "pellory-test", "sleep", "600"});
    const auto view =
        session->waitForView([](const nlohmann::json& node) { return node.value("app_id", "") == "pellory-test"; });
    ASSERT_TRUE(view);
    auto environment = session->environment();
    ScopedEnvironment scoped({{"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", environment["WAYLAND_DISPLAY"]},
                              {"SWAYSOCK", environment["SWAYSOCK"]},
                              {"XDG_RUNTIME_DIR", environment["XDG_RUNTIME_DIR"]},
                              {"XDG_SESSION_TYPE", "wayland"},
                              {"XDG_DATA_HOME", (home.path() / "data").string()}});
    testing::ManualWork work({sway::SwayDesktop::queueLabel});
    const Backends system = systemBackends();
    work.runAll();

    EXPECT_EQ(emptySlots(system), std::vector<std::string>{});
    EXPECT_EQ(windowBackend().backend, "sway IPC");
    EXPECT_NE(dynamic_cast<sway::SwayAccessibility*>(system.accessibility.get()), nullptr);
    EXPECT_NE(dynamic_cast<sway::SwayScreens*>(system.screens.get()), nullptr);
    const auto* workspace = dynamic_cast<sway::SwayWorkspace*>(system.workspace.get());
    ASSERT_NE(workspace, nullptr);
    EXPECT_NE(dynamic_cast<LinuxWorkspace*>(workspace->base().get()), nullptr);
    const auto* sessionEvents = dynamic_cast<sway::SwaySessionEvents*>(system.sessionEvents.get());
    ASSERT_NE(sessionEvents, nullptr);
    EXPECT_NE(dynamic_cast<LogindSessionEvents*>(sessionEvents->inner().get()), nullptr);

    const auto frontmost = system.workspace->frontmostApplication();
    ASSERT_TRUE(frontmost.has_value());
    EXPECT_EQ(frontmost->processIdentifier, view->value("pid", 0));
    EXPECT_EQ(frontmost->bundleIdentifier, "org.example.PelloryTest");
    EXPECT_EQ(frontmost->localizedName, "Pellory Test");
    EXPECT_TRUE(frontmost->isActive);
    EXPECT_EQ(system.screens->screens().size(), 1U);
    // Shortcuts are the compositor's bindings, keystrokes its virtual keyboard's.
    EXPECT_TRUE(system.events->canPostEvents());
    EXPECT_EQ(backendChoice(Service::shortcuts).backend, "sway bindings");
    EXPECT_EQ(backendChoice(Service::keystrokes).backend, "virtual keyboard");
    // The compositor grants windows and shortcuts: nothing is asked of the account for them.
    EXPECT_EQ(system.permissions->inputRoute(), InputRoute::sway);
    EXPECT_TRUE(system.permissions->isAccessibilityTrusted());
    EXPECT_EQ(system.permissions->helpText(PermissionKind::accessibility).find("/dev/uinput"), std::string::npos);
    // A copy is seen without focus, and its holder is the program focused when it was made.
    const auto pasteboard = compositorPasteboard(system.workspace);
    ASSERT_NE(pasteboard, nullptr);
    EXPECT_EQ(backendChoice(Service::clipboard).backend, "data control");
    const auto before = pasteboard->changeCount();
    const auto copy = session->run("wl-copy", {"--foreground", "copied"});
    ASSERT_TRUE(copy && copy->started());
    // Once another client reads the copy (wl-copy sets it once it is connected), the compositor
    // told us of it before answering a round trip.
    bool pasted = false;
    for (int tries = 0; tries < 100 && !pasted; ++tries) pasted = session->runToEnd("wl-paste", {"--no-newline"}) == 0;
    ASSERT_TRUE(pasted) << copy->standardError();
    testing::offMainThread([&] {
        ASSERT_TRUE(wayland::Connection::session()->performAndWait([] {}));
        EXPECT_NE(pasteboard->changeCount(), before);
        EXPECT_EQ(system.workspace->clipboardOwner().value_or(RunningApplication{}).processIdentifier,
                  view->value("pid", 0));
    });

    // Where the socket does not answer, the reason is given and nothing serves windows.
    ScopedEnvironment gone({{"SWAYSOCK", (home.path() / "no-such.sock").string()}});
    const Backends without = systemBackends();
    EXPECT_NE(dynamic_cast<UnavailableAccessibility*>(without.accessibility.get()), nullptr);
    EXPECT_EQ(windowBackend().backend, "none");
    EXPECT_NE(windowBackend().reason.find("no-such.sock"), std::string::npos) << windowBackend().reason;
    EXPECT_NE(without.permissions->inputRoute(), InputRoute::sway);
    EXPECT_NE(backendChoice(Service::shortcuts).backend, "sway bindings");
}

// Where an X server answers, the keyboard layout, permissions and windows come from it.
TEST(Platform, SystemBackendsOnAnX11SessionUseTheXServer) {
    std::string why;
    const auto session = X11Session::start(&why);
    if (!session) GTEST_SKIP() << why;
    ScopedEnvironment environment(
        {{"DISPLAY", session->display()}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "x11"}});
    const Backends system = systemBackends();
    EXPECT_EQ(emptySlots(system), std::vector<std::string>{});

    EXPECT_NE(dynamic_cast<X11KeyboardLayouts*>(system.keyboardLayouts.get()), nullptr);
    ASSERT_NE(system.keyboardLayouts->currentLayout(), nullptr);
    EXPECT_EQ(system.keyboardLayouts->currentLayout()->displayText(0), "a");
    // Xvfb has XInput 2 and XTEST, and any client may use them.
    EXPECT_TRUE(system.permissions->isAccessibilityTrusted());
    // The row itself stands for the devices in /dev/input (the gestures), which this machine may
    // lack; the keyboard and mouse need none of them.
    EXPECT_TRUE(system.permissions->helpText(PermissionKind::inputMonitoring)
                    .starts_with("Pellory watches the keyboard and mouse through the X server's XInput 2 extension"))
        << system.permissions->helpText(PermissionKind::inputMonitoring);
    EXPECT_NE(dynamic_cast<x11::X11Accessibility*>(system.accessibility.get()), nullptr);
    EXPECT_NE(dynamic_cast<x11::X11Screens*>(system.screens.get()), nullptr);
    const auto* workspace = dynamic_cast<x11::X11Workspace*>(system.workspace.get());
    ASSERT_NE(workspace, nullptr);
    EXPECT_NE(dynamic_cast<LinuxWorkspace*>(workspace->base().get()), nullptr);
    const auto* sessionEvents = dynamic_cast<x11::X11SessionEvents*>(system.sessionEvents.get());
    ASSERT_NE(sessionEvents, nullptr);
    EXPECT_NE(dynamic_cast<LogindSessionEvents*>(sessionEvents->inner().get()), nullptr);

    // Without a server the same backends fall back to what the system's files say.
    ScopedEnvironment away(noDisplay());
    const Backends without = systemBackends();
    EXPECT_NE(dynamic_cast<XkbKeyboardLayouts*>(without.keyboardLayouts.get()), nullptr);
    EXPECT_NE(dynamic_cast<UnavailableAccessibility*>(without.accessibility.get()), nullptr);
}

// The frontmost application is named after the desktop entry that claims its window's class.
TEST(Platform, OnX11AWindowsApplicationIsFoundThroughItsDesktopEntry) {
    std::string why;
    const auto session = X11Session::start(&why);
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->startWindowManager(&why)) << why;
    testing::TemporaryHome home;
    testing::writeFixtureFile(home.path() / "data/applications/org.example.PelloryTest.desktop",
                              "[Desktop Entry]\nType=Application\nName=Pellory Test\nExec=nothing-runs-this\n"
                              "StartupWMClass=PelloryTest\n");
    ScopedEnvironment environment({{"DISPLAY", session->display()},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"XDG_SESSION_TYPE", "x11"},
                                   {"XDG_DATA_HOME", (home.path() / "data").string()}});
    const Backends system = systemBackends();

    const auto pid = system.workspace->ownProcessIdentifier();
    const auto window = session->createWindow(100, 100, 300, 200, "Mine", pid);
    ASSERT_NE(window, 0u);
    session->sendRequest(window, "_NET_ACTIVE_WINDOW", {2, 0, 0});
    ASSERT_TRUE(session->waitUntil([&] {
        const auto active = session->property(session->root(), "_NET_ACTIVE_WINDOW");
        return !active.empty() && active.front() == window;
    }));
    const auto frontmost = system.workspace->frontmostApplication();
    ASSERT_TRUE(frontmost.has_value());
    EXPECT_EQ(frontmost->processIdentifier, pid);
    EXPECT_EQ(frontmost->bundleIdentifier, "org.example.PelloryTest");
    EXPECT_EQ(frontmost->localizedName, "Pellory Test");
    EXPECT_EQ(frontmost->executablePath, std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(frontmost->isActive);
}

}  // namespace
}  // namespace pellory::platform
