#pragma once
// The X11 window backends over one connection: accessibility, screens, the workspace's windows
// and frontmost application, and application activations joined to another session-events
// backend (logind's sleep, wake and power-off).
#include <memory>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/screens/Screens.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKit/workspace/Workspace.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/X11Workspace.h"

namespace pellory::platform::x11 {

struct WindowBackends {
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Screens> screens;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<SessionEvents> sessionEvents;
};

// `workspace` and `sessionEvents` are the backends without X11 (LinuxWorkspace,
// LogindSessionEvents); the ones returned wrap them. `lookup` finds a window's application.
WindowBackends windowBackends(std::shared_ptr<Connection> connection, std::shared_ptr<Workspace> workspace,
                              std::shared_ptr<SessionEvents> sessionEvents,
                              ApplicationLookup lookup = applicationByProcess);

}  // namespace pellory::platform::x11
