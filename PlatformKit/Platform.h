#pragma once
// The backends the program runs on, picked once at start; tests install sim backends through
// platform::testing::SimPlatform, which restores the previous ones.
#include <memory>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/keyboard/KeyboardLayout.h"
#include "PlatformKit/keychain/Keychain.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/loginitem/LoginItemService.h"
#include "PlatformKit/multitouch/Multitouch.h"
#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/screens/Screens.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform {

struct Backends {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Bundle> bundle;
    std::shared_ptr<KeyboardLayouts> keyboardLayouts;
    std::shared_ptr<LogSink> logSink;
    std::shared_ptr<EventSystem> events;
    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<LoginItemService> loginItemService;
    std::shared_ptr<KeychainBackend> keychain;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Screens> screens;
    std::shared_ptr<Multitouch> multitouch;
    std::shared_ptr<SessionEvents> sessionEvents;
};

// The backends in use now.
Backends installedBackends();
// Installs every backend that is set; the others stay as they are.
void install(const Backends& backends);

// The backends the program runs on here, one for every slot: the system clock, the executable's
// bundle, the system keyboard layouts, standard error, permissions read from the input devices,
// the XDG autostart login item, the Secret Service, the desktop's workspace and logind's sleep,
// wake and power-off. Until the evdev and X11 backends exist, input events, accessibility,
// screens and multitouch are unavailable backends that say so; never a sim.
Backends systemBackends();

}  // namespace pellory::platform
