#pragma once
// The backends the program runs on, picked once at start: the program installs
// platform::systemBackends() (PlatformKitLinux/SystemBackends.h) and tests install
// platform::testing::SimPlatform, which restores the previous ones. A slot nobody filled raises an
// error that names it, so no caller silently runs on a sim or on the real system.
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/keyboard/KeyboardLayout.h"
#include "PlatformKit/keychain/Keychain.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/loginitem/LoginItemService.h"
#include "PlatformKit/multitouch/Multitouch.h"
#include "PlatformKit/notifications/Notifications.h"
#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/power/Power.h"
#include "PlatformKit/screens/Screens.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform {

// Every backend slot, listed once: X(interface, member of Backends, reader, installer). The
// struct, installedBackends, install, restore and emptySlots all expand from this list.
#define PELLORY_PLATFORM_BACKEND_SLOTS(X)                                            \
    X(Clock, clock, clock, installClock)                                             \
    X(Bundle, bundle, mainBundle, installMainBundle)                                 \
    X(KeyboardLayouts, keyboardLayouts, keyboardLayouts, installKeyboardLayouts)     \
    X(LogSink, logSink, logSink, installLogSink)                                     \
    X(EventSystem, events, events, installEvents)                                    \
    X(Permissions, permissions, permissions, installPermissions)                     \
    X(LoginItemService, loginItemService, loginItemService, installLoginItemService) \
    X(KeychainBackend, keychain, keychain, installKeychain)                          \
    X(Accessibility, accessibility, accessibility, installAccessibility)             \
    X(Workspace, workspace, workspace, installWorkspace)                             \
    X(Screens, screens, screens, installScreens)                                     \
    X(Multitouch, multitouch, multitouch, installMultitouch)                         \
    X(SessionEvents, sessionEvents, sessionEvents, installSessionEvents)             \
    X(Power, power, power, installPower)                                             \
    X(Notifications, notifications, notifications, installNotifications)

struct Backends {
#define PELLORY_BACKEND_MEMBER(Interface, member, read, put) std::shared_ptr<Interface> member;
    PELLORY_PLATFORM_BACKEND_SLOTS(PELLORY_BACKEND_MEMBER)
#undef PELLORY_BACKEND_MEMBER
};

// The backends in use now; a slot nobody filled is empty here rather than an error.
Backends installedBackends();
// Installs every backend that is set; the others stay as they are.
void install(const Backends& backends);
// Installs every slot as given, emptying those that are empty: what a test fixture puts back.
void restore(const Backends& backends);
// The members of `backends` that hold nothing, in the order of the slot list.
std::vector<std::string> emptySlots(const Backends& backends);

}  // namespace pellory::platform
