#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/permissions/Permissions.h"

namespace pellory::platform {

// What an X server offers the input engines: XInput 2 to watch the keyboard and mouse, XTEST to
// post input. Any client of a reachable server may use both, so on X11 nothing more is needed.
struct X11InputSupport {
    bool reachable = false;
    bool xinput2 = false;
    bool xtest = false;

    friend bool operator==(const X11InputSupport&, const X11InputSupport&) = default;
};

// On X11, Input Monitoring is granted by XInput 2 and Accessibility by XInput 2 and XTEST (the
// engines both watch and post). Elsewhere, for the input-device backend: Input Monitoring is
// "the input devices are readable": granted when at least one /dev/input/event* can be read,
// denied when there are such devices but none can be, unknown when there are none. Trackpad
// gestures are read from the touchpad itself on every session, so wherever a touchpad is there
// (as sysfs, /sys/class/input, names it) and none can be read, Input Monitoring is denied, with
// the touchpad's fix as its help. Accessibility
// is "uinput is writable and there is a display": /dev/uinput (or /dev/input/uinput) writable and
// DISPLAY or WAYLAND_DISPLAY set. Nothing here can grant either: there is no system prompt and no
// settings pane, so helpText names what to change.
class LinuxPermissions final : public Permissions {
public:
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;
    // access(2) for R_OK / W_OK; injectable because root passes every check.
    using AccessCheck = std::function<bool(const std::filesystem::path& path, int mode)>;
    using GroupLookup = std::function<std::optional<std::string>(unsigned groupID)>;
    // Asked on every check, so it follows a server that goes away; cheap after the first call.
    using X11Probe = std::function<X11InputSupport()>;

    // `root` stands for "/" in every /dev read, so fixture trees can stand in for the machine.
    explicit LinuxPermissions(std::filesystem::path root = "/", Environment environment = processEnvironment,
                              AccessCheck canAccess = processCanAccess, GroupLookup groupName = systemGroupName,
                              X11Probe x11 = noX11);

    static X11InputSupport noX11() { return {}; }

    static std::optional<std::string> processEnvironment(const std::string& name);
    static bool processCanAccess(const std::filesystem::path& path, int mode);
    static std::optional<std::string> systemGroupName(unsigned groupID);

    bool isAccessibilityTrusted() override;
    // There is no system prompt; the settings show helpText instead.
    void promptForAccessibility() override;
    ListenEventAccess checkListenEventAccess() override;
    // Cannot grant anything: whether access is granted now.
    bool requestListenEventAccess() override;
    std::string helpText(PermissionKind kind) override;
    // Nothing to open: returns false, and the settings show helpText.
    bool openPrivacySettings(PermissionKind kind) override;
    // The X server's extensions wherever an X server answers.
    InputRoute inputRoute() override;

private:
    std::vector<std::filesystem::path> eventDevices() const;
    ListenEventAccess deviceAccess() const;
    // Why no touchpad can be read although one is there; nothing when one can, or none is there.
    std::optional<std::string> touchpadProblem() const;
    bool isUinputWritable() const;
    bool hasDisplay() const;
    X11InputSupport x11() const;
    std::string inputMonitoringHelp();
    std::string inputDeviceHelp();
    std::string accessibilityHelp();
    std::string uinputHelp();

    std::filesystem::path root_;
    Environment environment_;
    AccessCheck canAccess_;
    GroupLookup groupName_;
    X11Probe x11_;
};

}  // namespace pellory::platform
