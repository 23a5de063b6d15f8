#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/permissions/SessionTexts.h"

namespace pellory::platform {

// What an X server offers the input engines: XInput 2 to watch the keyboard and mouse, XTEST to
// post input. Any client of a reachable server may use both, so on X11 nothing more is needed.
struct X11InputSupport {
    bool reachable = false;
    bool xinput2 = false;
    bool xtest = false;

    friend bool operator==(const X11InputSupport&, const X11InputSupport&) = default;
};

// A Wayland compositor whose own backends serve windows and shortcuts, so neither needs the input
// devices: sway (its IPC and bindings) or KWin (its scripts and global shortcuts).
enum class Compositor { none, sway, kwin };

struct CompositorSupport {
    Compositor compositor = Compositor::none;
    bool answers = false;     // its backends reached it
    bool keystrokes = false;  // it offers programs a virtual keyboard to type with

    friend bool operator==(const CompositorSupport&, const CompositorSupport&) = default;
};

// On X11, Input Monitoring is granted by XInput 2 and Accessibility by XInput 2 and XTEST (the
// engines both watch and post). Elsewhere, for the input-device backend: Input Monitoring is
// "the input devices are readable": granted when at least one /dev/input/event* can be read,
// denied when there are such devices but none can be, unknown when there are none. Trackpad
// gestures are read from the touchpad itself on every session, so wherever a touchpad is there
// (as sysfs, /sys/class/input, names it) and none can be read, Input Monitoring is denied, with
// the touchpad's fix as its help. Where sway or KWin serve windows and shortcuts, Accessibility is
// "the compositor answers", and Input Monitoring stays "the input devices are readable", which only
// mouse gestures, trackpad gestures and the selection bar's automatic mode still need there.
// Elsewhere Accessibility is "uinput is writable and there is a display": /dev/uinput (or /dev/input/uinput) writable
// and DISPLAY or WAYLAND_DISPLAY set. Nothing here can grant either: there is no system prompt and no settings pane, so
// helpText names what to change.
// Any thread (the permissions monitor reads it on a worker): it keeps nothing that changes after
// it is made, and the probes and lookups it is given must be callable from any thread.
class LinuxPermissions final : public Permissions {
public:
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;
    // access(2) for R_OK / W_OK; injectable because root passes every check.
    using AccessCheck = std::function<bool(const std::filesystem::path& path, int mode)>;
    using GroupLookup = std::function<std::optional<std::string>(unsigned groupID)>;
    // Asked on every check, so it follows a server that goes away; cheap after the first call.
    using X11Probe = std::function<X11InputSupport()>;
    // Asked on every check, like the X11 probe.
    using CompositorProbe = std::function<CompositorSupport()>;

    // `root` stands for "/" in every /dev read, so fixture trees can stand in for the machine.
    explicit LinuxPermissions(std::filesystem::path root = "/", Environment environment = processEnvironment,
                              AccessCheck canAccess = processCanAccess, GroupLookup groupName = systemGroupName,
                              X11Probe x11 = noX11, CompositorProbe compositor = noCompositor);

    static X11InputSupport noX11() { return {}; }
    static CompositorSupport noCompositor() { return {}; }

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
    // The compositor's backends where sway or KWin serve, else the X server's extensions wherever
    // an X server answers.
    InputRoute inputRoute() override;

private:
    std::vector<std::filesystem::path> eventDevices() const;
    ListenEventAccess deviceAccess() const;
    // Why no touchpad can be read although one is there; nothing when one can, or none is there.
    std::optional<std::string> touchpadProblem() const;
    bool isUinputWritable() const;
    bool hasDisplay() const;
    X11InputSupport x11() const;
    CompositorSupport compositor() const;
    std::string inputMonitoringHelp();
    // Whether the input devices can be read, in the session's words.
    std::string deviceHelp(const SessionKind& session);
    // What to change so that the input devices can be read.
    std::string inputDeviceFix();
    static SessionKind compositorSession(const CompositorSupport& compositor);
    std::string compositorAccessibilityHelp(const CompositorSupport& compositor);
    std::string compositorInputMonitoringHelp(const CompositorSupport& compositor);
    std::string accessibilityHelp();
    std::string uinputHelp();

    std::filesystem::path root_;
    Environment environment_;
    AccessCheck canAccess_;
    GroupLookup groupName_;
    X11Probe x11_;
    CompositorProbe compositor_;
};

}  // namespace pellory::platform
