#pragma once
// The KDE Plasma (Wayland) backends over one KWinBus: accessibility, screens, the workspace's
// windows and frontmost application, application activations joined to another session-events
// backend (logind's), and input events as kglobalaccel shortcuts.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/screens/Screens.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKit/workspace/Workspace.h"
#include "PlatformKitLinux/kde/KGlobalAccelEventSystem.h"
#include "PlatformKitLinux/kde/KWinBus.h"

namespace pellory::platform {
class LinuxWorkspace;
}

namespace pellory::platform::kde {

struct PlasmaBackends {
    std::shared_ptr<KWinBus> bus;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Screens> screens;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<SessionEvents> sessionEvents;
    std::shared_ptr<EventSystem> events;
};

// A window's application: the desktop entry KWin matched it to (its desktopFileName), else its
// process's, found by its class as on X11.
std::optional<RunningApplication> applicationOf(const LinuxWorkspace& workspace, const KWinWindow& window);

// Whether the session is Plasma on Wayland: XDG_CURRENT_DESKTOP names KDE among its desktops and
// the session is a Wayland one (XDG_SESSION_TYPE, else WAYLAND_DISPLAY).
bool isPlasmaWayland(const std::optional<std::string>& currentDesktop, const std::optional<std::string>& sessionType,
                     const std::optional<std::string>& waylandDisplay);

// Where keystrokes go (KWin's fake input), or why none can be typed; and where KWin tells which
// modifiers are held (its key state), the wait for them to be let go.
struct Keystrokes {
    std::function<void(const Event&)> post;
    std::string whyNot;
    KGlobalAccelEventSystem::AwaitLetGo awaitLetGo;
};

// The backends, or why not as a sentence (KWin not on the bus, its scripts missing). `workspace`
// and `sessionEvents` are the backends without KWin; the ones returned wrap them.
std::expected<PlasmaBackends, std::string> plasmaBackends(KWinBus::Options options,
                                                          std::shared_ptr<LinuxWorkspace> workspace,
                                                          std::shared_ptr<SessionEvents> sessionEvents,
                                                          std::shared_ptr<EventSystem> devices = nullptr,
                                                          Keystrokes keystrokes = {});

// Where this run's scripts are written: $XDG_RUNTIME_DIR/pellory-kwin (the temporary folder
// without one).
std::filesystem::path runtimeScriptFolder();

}  // namespace pellory::platform::kde
