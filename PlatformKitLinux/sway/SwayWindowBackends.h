#pragma once
// The window backends on a compositor that speaks the sway IPC, over one desktop model:
// accessibility, screens, the workspace's windows and frontmost application, and application
// activations joined to another session-events backend (logind's sleep, wake and power-off).
#include <memory>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/screens/Screens.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKit/workspace/Workspace.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/sway/SwayWorkspace.h"

namespace pellory::platform::sway {

class SwayDesktop;

struct WindowBackends {
    std::shared_ptr<SwayDesktop> desktop;  // the model the others share
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Screens> screens;
    std::shared_ptr<SwayWorkspace> workspace;
    std::shared_ptr<SessionEvents> sessionEvents;
};

// `workspace` and `sessionEvents` are the backends without the compositor (LinuxWorkspace,
// LogindSessionEvents); the ones returned wrap them. `lookup` finds a view's application.
WindowBackends windowBackends(std::shared_ptr<SwayIpc> ipc, std::shared_ptr<Workspace> workspace,
                              std::shared_ptr<SessionEvents> sessionEvents,
                              x11::ApplicationLookup lookup = x11::applicationByProcess);

}  // namespace pellory::platform::sway
