#pragma once
// The backends the program runs on here, one for every slot: the system clock, the executable's
// bundle, standard error, the XDG autostart login item, the Secret Service, the desktop's
// workspace, logind's sleep, wake and power-off, power: logind's and the desktop's inhibitors, logind's lid, sysfs, and the desktop's
// notifications. On an X11 session, the keyboard layout, windows, screens, application activations and permissions come
// from the X server, all over one connection; on a compositor that speaks the sway IPC, windows, screens and
// application activations come from its IPC socket; elsewhere the keyboard layout comes from the system's configuration,
// permissions from the input devices, and accessibility and screens are unavailable backends that say so. Input events
// come from the X server where it serves them, on sway from its bindings (with the input devices for the mouse), else
// from the input devices; multitouch always comes from the input devices. Never a sim.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "PlatformKit/Platform.h"
#include "PlatformKit/pasteboard/ClipboardReader.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/workspace/Workspace.h"
#include "PlatformKitLinux/wayland/DataControlPasteboard.h"
#include "PlatformKit/selection/SelectionAccessibility.h"

namespace pellory::platform {

Backends systemBackends();
// The selection reader's backend: the accessibility bus, and on an X11 session the PRIMARY
// selection over a connection of its own; on Wayland the compositor's primary selection (the
// shell extension's on GNOME, data control's on sway and KDE). Made after the backends are
// installed: KDE's focus moves are their session events' activations.
std::shared_ptr<SelectionAccessibility> systemSelectionAccessibility();
// The clipboard reader for workers: on GNOME's Wayland session the shell extension's (the one
// systemBackends() follows, Xwayland's X server while it is not running), elsewhere the X server's.
std::shared_ptr<ClipboardReader> systemClipboardReader();
// The pasteboard on GNOME's Wayland session, through the shell extension; nothing elsewhere.
std::shared_ptr<Pasteboard> shellPasteboard();
// Where the compositor offers data control, the pasteboard over it, telling `workspace` (sway's)
// of each copy: the compositor does not say who made it, so the holder is the program focused
// then. Nothing elsewhere.
std::shared_ptr<wayland::DataControlPasteboard> compositorPasteboard(const std::shared_ptr<Workspace>& workspace);

// The touchpads of `folder` (sysfs's `classFolder` names those that cannot be opened), followed as
// they come and go, and whatever is there at launch.
std::shared_ptr<Multitouch> deviceMultitouch(const std::filesystem::path& folder = "/dev/input",
                                             const std::filesystem::path& classFolder = "/sys/class/input");
// Input events from the keyboards and mice of `folder` (posting through `uinput`) where one can be
// read, else unavailable with the reason: a permission when devices are there but cannot be read.
std::shared_ptr<EventSystem> deviceEvents(const std::filesystem::path& folder = "/dev/input",
                                          const std::filesystem::path& uinput = "/dev/uinput");

namespace wayland {
class CompositorKeyboardLayouts;
}
namespace sway {
class SwayDesktop;
class SwayIpc;
}
// Input events on sway: key combinations through the compositor's bindings, mouse and listen-only
// taps through deviceEvents(), posting through `post` (none when empty). The pointer positions the
// devices' taps see stay within `screens`' frames (sway tells no program where its pointer is).
// The binding events come from `desktop`'s events thread when it is given (the window backends').
std::shared_ptr<EventSystem> swayEvents(std::shared_ptr<sway::SwayIpc> ipc, std::function<void(const Event&)> post,
                                        std::shared_ptr<Screens> screens = nullptr,
                                        std::shared_ptr<wayland::CompositorKeyboardLayouts> layouts = nullptr,
                                        std::shared_ptr<sway::SwayDesktop> desktop = nullptr);
// The screens' frames as pointer positions measure them: from the primary screen's top left, y
// down (a screen's frame is measured from the primary's bottom left, y up).
std::vector<Rect> pointerArea(const std::vector<ScreenInfo>& screens);

// What the choice of backends depends on: DISPLAY, WAYLAND_DISPLAY, XDG_SESSION_TYPE and SWAYSOCK.
struct DisplaySession {
    std::optional<std::string> display;
    std::optional<std::string> waylandDisplay;
    std::optional<std::string> sessionType;
    std::optional<std::string> swaySocket;

    static DisplaySession current();
};

// Nothing when the session gets the X11 backends, else why not, as a sentence. X11 needs DISPLAY
// to name a server that answers (`connect` opens it, and says why not when it cannot) in a
// session that is not a Wayland one: Xwayland would show Pellory only the programs that run on
// X11, so a Wayland session (XDG_SESSION_TYPE "wayland", or WAYLAND_DISPLAY set unless the
// session says it is X11) does not use it. `connect` runs only when X11 could be chosen.
std::optional<std::string> whyNotX11(const DisplaySession& session,
                                     const std::function<std::optional<std::string>(const std::string&)>& connect);

// Nothing when the session gets the sway backends, else why not, as a sentence: WAYLAND_DISPLAY and
// SWAYSOCK must be set and the socket must answer (`connect` opens it, and says why not when it
// cannot). `connect` runs only when both are set. Tried before X11.
std::optional<std::string> whyNotSway(const DisplaySession& session,
                                      const std::function<std::optional<std::string>(const std::string&)>& connect);

}  // namespace pellory::platform
