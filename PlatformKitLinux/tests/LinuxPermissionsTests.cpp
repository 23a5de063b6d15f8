#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/system/PermissionsMonitor.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/evdev/TouchpadAccess.h"
#include "PlatformKitLinux/gnome/GnomePermissions.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"
#include "PlatformKitLinux/permissions/LinuxPermissions.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;
using testing::writeFixtureFile;

// The permission bits decide, as access(2) would for an ordinary user; the tests run as root
// too, which access(2) lets through everything.
bool ownerBitsAllow(const fs::path& path, int mode) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::exists(status)) return false;
    const auto perms = status.permissions();
    if ((mode & R_OK) && (perms & fs::perms::owner_read) == fs::perms::none) return false;
    if ((mode & W_OK) && (perms & fs::perms::owner_write) == fs::perms::none) return false;
    return true;
}

struct Device {
    std::string path;  // under the fixture root
    fs::perms mode;
};

class LinuxPermissionsTest : public ::testing::Test {
protected:
    fs::path root() const { return home_.path() / "root"; }

    void addDevices(const std::vector<Device>& devices) {
        fs::create_directories(root() / "dev");
        for (const auto& device : devices) {
            writeFixtureFile(root() / device.path, "");
            fs::permissions(root() / device.path, device.mode);
        }
    }

    LinuxPermissions make(std::map<std::string, std::string> environment = {{"DISPLAY", ":0"}},
                          LinuxPermissions::GroupLookup groupName = LinuxPermissions::systemGroupName,
                          LinuxPermissions::X11Probe x11 = LinuxPermissions::noX11,
                          LinuxPermissions::CompositorProbe compositor = LinuxPermissions::noCompositor) {
        return LinuxPermissions(
            root(),
            [environment](const std::string& name) -> std::optional<std::string> {
                auto found = environment.find(name);
                if (found == environment.end()) return std::nullopt;
                return found->second;
            },
            ownerBitsAllow, std::move(groupName), std::move(x11), std::move(compositor));
    }

    TemporaryHome home_;
};

unsigned deviceGroup(const fs::path& device);

constexpr auto none = fs::perms::none;
constexpr auto readable = fs::perms::owner_read;
constexpr auto writable = fs::perms::owner_write;
constexpr auto groupReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

TEST_F(LinuxPermissionsTest, InputMonitoringIsWhetherAnyEventDeviceIsReadable) {
    struct Case {
        const char* name;
        std::vector<Device> devices;
        ListenEventAccess expected;
    };
    const std::vector<Case> cases = {
        {"no input folder", {}, ListenEventAccess::unknown},
        {"only other devices",
         {{"dev/input/mice", readable},
          {"dev/input/js0", readable},
          {"dev/input/event", readable},
          {"dev/input/event1a", readable}},
         ListenEventAccess::unknown},
        {"none readable", {{"dev/input/event0", writable}, {"dev/input/event1", none}}, ListenEventAccess::denied},
        {"one of several readable",
         {{"dev/input/event0", none}, {"dev/input/event12", readable}, {"dev/input/mice", none}},
         ListenEventAccess::granted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        addDevices(c.devices);
        auto permissions = make();
        EXPECT_EQ(permissions.checkListenEventAccess(), c.expected);
        EXPECT_EQ(permissions.requestListenEventAccess(), c.expected == ListenEventAccess::granted);
        EXPECT_EQ(permissions.checkListenEventAccess(), c.expected) << "a request grants nothing";
        EXPECT_FALSE(permissions.openPrivacySettings(PermissionKind::inputMonitoring));
        EXPECT_FALSE(permissions.helpText(PermissionKind::inputMonitoring).empty());
    }
}

TEST_F(LinuxPermissionsTest, TheRealAccessCheckFindsNoReadableDeviceBehindADanglingLink) {
    fs::create_directories(root() / "dev/input");
    fs::create_symlink(root() / "gone", root() / "dev/input/event0");
    LinuxPermissions permissions(root());
    EXPECT_EQ(permissions.checkListenEventAccess(), ListenEventAccess::denied);

    writeFixtureFile(root() / "dev/input/event3", "");
    EXPECT_EQ(permissions.checkListenEventAccess(), ListenEventAccess::granted);
}

TEST_F(LinuxPermissionsTest, AccessibilityNeedsWritableUinputAndADisplay) {
    struct Case {
        const char* name;
        std::vector<Device> devices;
        std::map<std::string, std::string> environment;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"uinput and X display", {{"dev/uinput", writable}}, {{"DISPLAY", ":0"}}, true},
        {"uinput and Wayland display", {{"dev/uinput", writable}}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {"uinput under input", {{"dev/input/uinput", writable}}, {{"DISPLAY", ":1"}}, true},
        {"uinput read-only", {{"dev/uinput", readable}}, {{"DISPLAY", ":0"}}, false},
        {"no uinput", {}, {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {"no display", {{"dev/uinput", writable}}, {}, false},
        {"empty display variables", {{"dev/uinput", writable}}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        addDevices(c.devices);
        auto permissions = make(c.environment);
        EXPECT_EQ(permissions.isAccessibilityTrusted(), c.expected);
        permissions.promptForAccessibility();
        EXPECT_EQ(permissions.isAccessibilityTrusted(), c.expected) << "the prompt changes nothing";
        EXPECT_FALSE(permissions.openPrivacySettings(PermissionKind::accessibility));
    }
}

// Any client of an X server may watch through XInput 2 and post through XTEST, so uinput matters
// only where no such server answers; Input Devices is granted only where a device can be read,
// the touchpad's gestures coming from it.
TEST_F(LinuxPermissionsTest, OnX11TheServersExtensionsGrantWhatTheEnginesNeed) {
    struct Case {
        const char* name;
        X11InputSupport server;
        std::vector<Device> devices;
        bool trusted;
        ListenEventAccess listen;
        std::vector<std::string> accessibilityHelp;  // parts, in order
        std::vector<std::string> inputMonitoringHelp;
    };
    const std::string uinputRule = "99-pellory-uinput.rules";
    const std::vector<Case> cases = {
        {"both extensions, no device readable",
         {true, true, true},
         {{"dev/input/event0", none}},
         true,
         ListenEventAccess::denied,
         {"Pellory watches and posts input through the X server's XInput 2 and XTEST extensions, which need no "
          "further permission."},
         {"Pellory watches the keyboard and mouse through the X server's XInput 2 extension, which needs no "
          "further permission.",
          " Trackpad gestures are read from the touchpad in /dev/input, which your account cannot read."}},
        {"no XTEST",
         {true, true, false},
         {},
         false,
         ListenEventAccess::unknown,
         {"The X server has no XTEST extension, so Pellory cannot watch and post input through it.\n\n", uinputRule},
         {"through the X server's XInput 2 extension", "No input devices were found in /dev/input"}},
        {"no XTEST, but uinput",
         {true, true, false},
         {{"dev/uinput", writable}},
         true,
         ListenEventAccess::unknown,
         {"The X server has no XTEST extension", "Pellory can write to /dev/uinput and has a display."},
         {"XInput 2 extension"}},
        {"no XInput 2",
         {true, false, true},
         {{"dev/input/event0", none}},
         false,
         ListenEventAccess::denied,
         {"The X server has no XInput 2 extension, so", uinputRule},
         {"The X server has no XInput 2 extension, so Pellory cannot watch the keyboard and mouse through it.\n\n",
          "which your account cannot read"}},
        {"neither extension",
         {true, false, false},
         {},
         false,
         ListenEventAccess::unknown,
         {"The X server has no XInput 2 and XTEST extensions, so"},
         {"no XInput 2 extension", "No input devices were found"}},
        {"a server that went away counts for nothing",
         {false, true, true},
         {{"dev/input/event0", readable}},
         false,
         ListenEventAccess::granted,
         {uinputRule},
         {"Pellory can read the input devices in /dev/input."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        addDevices(c.devices);
        auto permissions = make({{"DISPLAY", ":0"}}, LinuxPermissions::systemGroupName, [&c] { return c.server; });
        EXPECT_EQ(permissions.isAccessibilityTrusted(), c.trusted);
        EXPECT_EQ(permissions.checkListenEventAccess(), c.listen);
        EXPECT_EQ(permissions.requestListenEventAccess(), c.listen == ListenEventAccess::granted);
        const auto expectParts = [](const std::string& text, const std::vector<std::string>& parts) {
            std::size_t from = 0;
            for (const auto& part : parts) {
                const auto at = text.find(part, from);
                EXPECT_NE(at, std::string::npos) << "\"" << part << "\" in: " << text;
                if (at != std::string::npos) from = at + part.size();
            }
            EXPECT_EQ(text.find("XInput 2") != std::string::npos || text.find("XTEST") != std::string::npos,
                      parts.front().find("X") != std::string::npos)
                << "the X server is named only when it answers: " << text;
        };
        expectParts(permissions.helpText(PermissionKind::accessibility), c.accessibilityHelp);
        expectParts(permissions.helpText(PermissionKind::inputMonitoring), c.inputMonitoringHelp);
    }
}

// Where sway or KWin serve windows and shortcuts, nothing is asked of the account for them: only
// what still reads /dev/input (mouse gestures, trackpad gestures, the selection bar's automatic
// mode) asks for the group, and keystrokes are said to be missing where the compositor types nothing.
TEST_F(LinuxPermissionsTest, PermissionsAndTheirHelpFollowTheSession) {
    const std::string uinputRule = "99-pellory-uinput.rules";
    const std::string deviceFix = "Only members of the group “input” can read them.";
    const std::string readers = "mouse gestures, trackpad gestures and the selection bar's automatic mode";
    struct Case {
        const char* name;
        X11InputSupport server;
        CompositorSupport compositor;
        InputRoute route;
        bool trusted;
        ListenEventAccess listen;
        std::vector<std::string> accessibilityHelp;  // parts it holds
        std::vector<std::string> accessibilityHelpLacks;
        std::vector<std::string> inputMonitoringHelp;
    };
    const std::vector<Case> cases = {
        {"X11",
         {true, true, true},
         {},
         InputRoute::x11,
         true,
         ListenEventAccess::denied,
         {"XInput 2 and XTEST"},
         {uinputRule},
         {"XInput 2 extension, which needs no further permission."}},
        {"sway with a virtual keyboard",
         {},
         {Compositor::sway, true, true},
         InputRoute::sway,
         true,
         ListenEventAccess::denied,
         {"sway's IPC", "sway bindings", "nothing needs granting", "the compositor's virtual keyboard"},
         {uinputRule, "/dev/uinput", "group"},
         {"Shortcuts go through sway's bindings and need no access to the input devices, but " + readers +
              " read /dev/input, which your account cannot read. ",
          deviceFix}},
        {"sway without one",
         {},
         {Compositor::sway, true, false},
         InputRoute::sway,
         true,
         ListenEventAccess::denied,
         {"nothing needs granting",
          "The compositor offers no virtual keyboard to programs, so Pellory cannot send "
          "keystrokes to other apps."},
         {uinputRule, "group"},
         {"sway's bindings", deviceFix}},
        {"sway that went away",
         {},
         {Compositor::sway, false, true},
         InputRoute::sway,
         false,
         ListenEventAccess::denied,
         {"sway does not answer on its IPC socket", "Restart Pellory once sway runs."},
         {uinputRule, "group"},
         {"sway's bindings", deviceFix}},
        {"KDE Plasma",
         {},
         {Compositor::kwin, true, false},
         InputRoute::kwin,
         true,
         ListenEventAccess::denied,
         {"KWin's scripts", "KDE global shortcuts", "nothing needs granting",
          "KWin does not let Pellory use its fake input, which it offers only to programs whose installed desktop "
          "entry asks for it, so Pellory cannot send keystrokes to other apps."},
         {uinputRule, "/dev/uinput", "group"},
         {"Shortcuts go through KDE's global shortcuts and need no access to the input devices, but " + readers,
          deviceFix}},
        {"no display server",
         {},
         {},
         InputRoute::inputDevices,
         false,
         ListenEventAccess::denied,
         {uinputRule, "group “input”"},
         {},
         {"Pellory reads the keyboard and mouse from the input devices in /dev/input, which your account cannot read. ",
          deviceFix}},
    };
    addDevices({{"dev/input/event0", groupReadable & ~readable}, {"dev/uinput", readable}});
    const unsigned gid = deviceGroup(root() / "dev/input/event0");
    const auto inputGroup = [gid](unsigned asked) -> std::optional<std::string> {
        if (asked == gid) return "input";
        return std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto permissions = make(
            {{"WAYLAND_DISPLAY", "wayland-1"}}, inputGroup, [&c] { return c.server; }, [&c] { return c.compositor; });
        EXPECT_EQ(permissions.inputRoute(), c.route);
        EXPECT_EQ(permissions.isAccessibilityTrusted(), c.trusted);
        EXPECT_EQ(permissions.checkListenEventAccess(), c.listen);
        const auto accessibility = permissions.helpText(PermissionKind::accessibility);
        for (const auto& part : c.accessibilityHelp)
            EXPECT_NE(accessibility.find(part), std::string::npos) << "\"" << part << "\" in: " << accessibility;
        for (const auto& part : c.accessibilityHelpLacks)
            EXPECT_EQ(accessibility.find(part), std::string::npos) << "\"" << part << "\" in: " << accessibility;
        const auto inputMonitoring = permissions.helpText(PermissionKind::inputMonitoring);
        for (const auto& part : c.inputMonitoringHelp)
            EXPECT_NE(inputMonitoring.find(part), std::string::npos) << "\"" << part << "\" in: " << inputMonitoring;
    }
}

// sysfs names every node's device even to a session that may not open it: a touchpad (a pointing
// pad with the multitouch slots) or a keyboard.
void describeInSysfs(const fs::path& root, const std::string& node, bool touchpad) {
    const auto device = root / "sys/class/input" / node / "device";
    writeFixtureFile(device / "name", touchpad ? "Touchpad\n" : "Keyboard\n");
    // INPUT_PROP_POINTER; ABS_MT_SLOT, ABS_MT_POSITION_X and _Y, ABS_MT_TRACKING_ID.
    writeFixtureFile(device / "properties", touchpad ? "1\n" : "0\n");
    writeFixtureFile(device / "capabilities/abs", touchpad ? "260800000000003\n" : "0\n");
    // KEY_ENTER, KEY_A, KEY_Z and KEY_SPACE.
    writeFixtureFile(device / "capabilities/key", touchpad ? "0\n" : "200100050000000\n");
}

// Trackpad gestures are read from the touchpad on every session, so Input Monitoring is not
// granted while a touchpad is there that cannot be read, and its help is that touchpad's fix; a
// touchpad that can be read, or none at all, leaves it as the rest decides.
TEST_F(LinuxPermissionsTest, AnUnreadableTouchpadDeniesInputMonitoringWithItsFix) {
    const X11InputSupport xserver{true, true, true};
    const std::string xinput =
        "Pellory watches the keyboard and mouse through the X server's XInput 2 extension, but reads trackpad "
        "gestures from the touchpad itself. ";
    struct Case {
        const char* name;
        std::optional<X11InputSupport> server;
        fs::perms touchpad;  // event2, a touchpad when `hasTouchpad`, else a keyboard
        bool hasTouchpad;
        fs::perms keyboard;  // event3
        ListenEventAccess listen;
        std::string helpStart;  // "" stands for the touchpad's reason alone
        CompositorSupport compositor = {};
    };
    const std::vector<Case> cases = {
        {"X11, the touchpad closed", xserver, none, true, none, ListenEventAccess::denied, xinput},
        {"X11, the touchpad readable", xserver, readable, true, none, ListenEventAccess::granted,
         "Pellory watches the keyboard and mouse through the X server's XInput 2 extension, which needs no "
         "further permission."},
        {"X11, no touchpad", xserver, none, false, none, ListenEventAccess::denied,
         "Pellory watches the keyboard and mouse through the X server's XInput 2 extension, which needs no "
         "further permission."},
        {"devices, only the touchpad closed", std::nullopt, none, true, readable, ListenEventAccess::denied, ""},
        {"sway, only the touchpad closed",
         std::nullopt,
         none,
         true,
         readable,
         ListenEventAccess::denied,
         "Shortcuts go through sway's bindings and need no access to the input devices, but trackpad gestures are "
         "read from the touchpad itself. Pellory cannot read the touchpad",
         {Compositor::sway, true, true}},
        {"devices, all closed", std::nullopt, none, true, none, ListenEventAccess::denied,
         "Pellory reads the keyboard and mouse from the input devices in /dev/input, which your account cannot "
         "read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        addDevices({{"dev/input/event2", c.touchpad}, {"dev/input/event3", c.keyboard}});
        describeInSysfs(root(), "event2", c.hasTouchpad);
        describeInSysfs(root(), "event3", false);
        const auto server = c.server.value_or(X11InputSupport{});
        auto permissions = make(
            {{"DISPLAY", ":0"}}, LinuxPermissions::systemGroupName, [server] { return server; },
            [&c] { return c.compositor; });
        EXPECT_EQ(permissions.checkListenEventAccess(), c.listen);
        if (c.compositor.compositor == Compositor::none) {
            EXPECT_EQ(permissions.inputRoute(), server.reachable ? InputRoute::x11 : InputRoute::inputDevices);
        }
        const auto reason = evdev::unreadableTouchpadReason(evdev::nodeOwner(root() / "dev/input/event2"),
                                                            LinuxPermissions::systemGroupName);
        const auto help = permissions.helpText(PermissionKind::inputMonitoring);
        if (c.helpStart.empty())
            EXPECT_EQ(help, reason);
        else if (c.helpStart == xinput)
            EXPECT_EQ(help, xinput + reason);
        else
            EXPECT_TRUE(help.starts_with(c.helpStart)) << help;
    }
}

// What the Input Monitoring row and the first-run window read: the monitor's state and help.
TEST_F(LinuxPermissionsTest, TheTouchpadsReasonReachesThePermissionsMonitor) {
    addDevices({{"dev/input/event2", none}});
    describeInSysfs(root(), "event2", true);
    const auto previous = installedBackends().permissions;
    installPermissions(
        std::make_shared<LinuxPermissions>(make({{"DISPLAY", ":0"}}, LinuxPermissions::systemGroupName, [] {
            return X11InputSupport{true, true, true};
        })));
    {
        ManualMainLoop loop;
        testing::ManualWork readings({std::string(PermissionsMonitor::queueLabel)});
        const auto monitor = PermissionsMonitor::create();
        EXPECT_EQ(readings.runAll(), 1u) << "read on the monitor's queue";
        loop.runUntilIdle();
        EXPECT_EQ(monitor->inputMonitoring(), PermissionState::denied);
        EXPECT_EQ(monitor->accessibility(), PermissionState::granted);
        const auto help = monitor->helpText(Permission::inputMonitoring);
        EXPECT_NE(help.find("Pellory cannot read the touchpad: only "), std::string::npos) << help;
    }
    installPermissions(previous);
}

// On GNOME the shortcuts need no device, but Input Devices stands for the devices the gestures and
// the selection bar's automatic mode read: granted only where the account can read them, whatever
// the extension does.
TEST(GnomeInputDevices, TheRowIsGrantedOnlyWhereTheDevicesCanBeRead) {
    // No shell answers at this address: the extension is absent.
    const auto extension = std::make_shared<gnome::ShellExtension>("unix:path=/nonexistent/pellory-test-bus");
    for (const auto access : {ListenEventAccess::granted, ListenEventAccess::denied, ListenEventAccess::unknown}) {
        auto base = std::make_shared<SimPermissions>();
        base->setListenEventAccess(access);
        gnome::GnomePermissions permissions(base, extension);
        EXPECT_EQ(permissions.checkListenEventAccess(), access);
        const auto help = permissions.helpText(PermissionKind::inputMonitoring);
        EXPECT_TRUE(help.starts_with("Shortcuts and keystrokes go through Pellory's GNOME Shell extension")) << help;
        EXPECT_EQ(help.find("which your account cannot read") != std::string::npos, access == ListenEventAccess::denied)
            << help;
    }
}

TEST_F(LinuxPermissionsTest, AccessibilityHelpNamesWhatIsMissing) {
    const std::string rule = R"(KERNEL=="uinput", GROUP="input", MODE="0660", OPTIONS+="static_node=uinput")";
    const std::string rulesFile = "/etc/udev/rules.d/99-pellory-uinput.rules";

    addDevices({{"dev/uinput", readable}});
    auto text = make({}).helpText(PermissionKind::accessibility);
    EXPECT_NE(text.find(rulesFile), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n" + rule + "\n\n"), std::string::npos) << "the rule stands on its own line: " << text;
    EXPECT_NE(text.find("log out and log in again"), std::string::npos) << text;
    EXPECT_NE(text.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << text;

    text = make({{"DISPLAY", ":0"}}).helpText(PermissionKind::accessibility);
    EXPECT_NE(text.find(rule), std::string::npos);
    EXPECT_EQ(text.find("DISPLAY"), std::string::npos) << "the display is there: " << text;

    fs::permissions(root() / "dev/uinput", writable);
    text = make({}).helpText(PermissionKind::accessibility);
    EXPECT_EQ(text,
              "Pellory needs a graphical session, but neither DISPLAY nor WAYLAND_DISPLAY is set. Start Pellory "
              "from your desktop session.");

    text = make({{"WAYLAND_DISPLAY", "wayland-0"}}).helpText(PermissionKind::accessibility);
    EXPECT_EQ(text.find(rule), std::string::npos) << text;
}

// A group other than root owns the fixture devices: root may give them any group, anyone else
// gets their own, which is not root's.
unsigned deviceGroup(const fs::path& device) {
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), 4242), 0);
    }
    struct stat status {};
    EXPECT_EQ(::stat(device.c_str(), &status), 0);
    return status.st_gid;
}

TEST_F(LinuxPermissionsTest, InputMonitoringHelpNamesTheGroupThatOwnsTheDevices) {
    addDevices({{"dev/input/event0", groupReadable & ~readable}});
    const unsigned gid = deviceGroup(root() / "dev/input/event0");
    ASSERT_NE(gid, 0u);

    auto named = make({}, [gid](unsigned asked) -> std::optional<std::string> {
        if (asked == gid) return "input";
        return std::nullopt;
    });
    const auto text = named.helpText(PermissionKind::inputMonitoring);
    EXPECT_EQ(text,
              "Pellory reads the keyboard and mouse from the input devices in /dev/input, which your account "
              "cannot read. Only members of the group “input” can read them. Add your account to that group "
              "(sudo usermod -aG input $USER), then log out and log in again.");

    auto unnamed = make({}, [](unsigned) { return std::optional<std::string>(); });
    const auto byID = unnamed.helpText(PermissionKind::inputMonitoring);
    EXPECT_NE(byID.find("the group with ID " + std::to_string(gid)), std::string::npos) << byID;
    EXPECT_NE(byID.find("usermod -aG " + std::to_string(gid) + " $USER"), std::string::npos) << byID;
}

TEST_F(LinuxPermissionsTest, InputMonitoringHelpNeverSendsTheUserToRootOrToAGroupThatCannotRead) {
    const auto expectRule = [&](const char* name) {
        SCOPED_TRACE(name);
        auto permissions = make({}, [](unsigned) { return std::optional<std::string>("wheel"); });
        const auto text = permissions.helpText(PermissionKind::inputMonitoring);
        EXPECT_NE(text.find("/etc/udev/rules.d/99-pellory-input.rules"), std::string::npos) << text;
        EXPECT_NE(text.find("\n\nKERNEL==\"event*\", SUBSYSTEM==\"input\", GROUP=\"input\", MODE=\"0660\"\n\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("usermod -aG input $USER"), std::string::npos) << text;
        EXPECT_EQ(text.find("wheel"), std::string::npos) << text;
    };

    addDevices({{"dev/input/event0", writable}});
    deviceGroup(root() / "dev/input/event0");
    expectRule("the group may not read the devices");

    if (::geteuid() != 0) GTEST_SKIP() << "giving a fixture to the root group needs root";
    fs::permissions(root() / "dev/input/event0", groupReadable & ~readable);
    ASSERT_EQ(::chown((root() / "dev/input/event0").c_str(), static_cast<uid_t>(-1), 0), 0);
    expectRule("the devices belong to root's group");
}

TEST_F(LinuxPermissionsTest, InputMonitoringHelpWhenThereIsNothingToChange) {
    EXPECT_EQ(make().helpText(PermissionKind::inputMonitoring),
              "No input devices were found in /dev/input, so Pellory cannot watch the keyboard and mouse on this "
              "system.");
    addDevices({{"dev/input/event0", readable}});
    EXPECT_EQ(make().helpText(PermissionKind::inputMonitoring), "Pellory can read the input devices in /dev/input.");
}

}  // namespace
}  // namespace pellory::platform
