#pragma once
// Sim backends for one test: a SimBundle (identifier "com.veskor.pellory", no resources until
// the test sets a folder), the US keyboard layout, an event stream, permissions, a login item,
// an in-memory keychain, a multitouch service, session events, power (no assertion held), an empty
// clipboard, notifications, desktop settings with no key installed, GNOME on Wayland as the running desktop, an empty
// tree of elements for the selection and a SimWorld of apps, windows and screens (empty until the test adds to it):
// every slot is filled, the clock and log sink with the ones in use. The previous backends come back when it goes out
// of scope, and slots that were empty are empty again. Time is driven separately by ManualMainLoop.
#include <memory>
#include <optional>
#include <utility>

#include "PlatformKit/Platform.h"
#include "PlatformKit/auth/SimOwnerAuthentication.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/desktop/SimDesktopConfig.h"
#include "PlatformKit/desktop/SimDesktopSettings.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/keyboard/SimKeyboardLayouts.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/multitouch/SimMultitouch.h"
#include "PlatformKit/notifications/SimNotifications.h"
#include "PlatformKit/pasteboard/SimPasteboard.h"
#include "PlatformKit/power/SimPower.h"
#include "PlatformKit/selection/SimSelectionAccessibility.h"
#include "PlatformKit/session/SimSessionEvents.h"
#include "PlatformKit/sim/SimWorld.h"

namespace pellory::platform::testing {

class SimPlatform {
public:
    SimPlatform();
    ~SimPlatform();
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    SimBundle& bundle() { return *bundle_; }
    SimKeyboardLayouts& keyboardLayouts() { return *keyboardLayouts_; }
    SimEventSystem& events() { return *events_; }
    SimPermissions& permissions() { return *permissions_; }
    SimLoginItemService& loginItemService() { return *loginItemService_; }
    SimKeychain& keychain() { return *keychain_; }
    SimWorld& world() { return world_; }
    SimMultitouch& multitouch() { return *multitouch_; }
    SimSessionEvents& sessionEvents() { return *sessionEvents_; }
    SimPower& power() { return *power_; }
    SimPasteboard& pasteboard() { return *pasteboard_; }
    SimNotifications& notifications() { return *notifications_; }
    SimSelectionAccessibility& selection() { return *selection_; }
    SimOwnerAuthentication& ownerAuthentication() { return *ownerAuthentication_; }
    SimDesktopSettings& desktopSettings() { return *desktopSettings_; }
    SimDesktopConfig& desktopConfig() { return *desktopConfig_; }
    // The desktop the session runs, until the test ends.
    void setRunningDesktop(RunningDesktop desktop) { installRunningDesktop(std::move(desktop)); }

private:
    Backends previous_;
    std::shared_ptr<SimBundle> bundle_;
    std::shared_ptr<SimKeyboardLayouts> keyboardLayouts_;
    std::shared_ptr<SimEventSystem> events_;
    std::shared_ptr<SimPermissions> permissions_;
    std::shared_ptr<SimLoginItemService> loginItemService_;
    std::shared_ptr<SimKeychain> keychain_;
    SimWorld world_;
    std::shared_ptr<SimMultitouch> multitouch_;
    std::shared_ptr<SimSessionEvents> sessionEvents_;
    std::shared_ptr<SimPower> power_;
    std::shared_ptr<SimNotifications> notifications_;
    std::shared_ptr<Pasteboard> previousPasteboard_;
    std::shared_ptr<SimPasteboard> pasteboard_;
    std::shared_ptr<SelectionAccessibility> previousSelection_;
    std::shared_ptr<SimSelectionAccessibility> selection_;
    std::shared_ptr<OwnerAuthentication> previousOwnerAuthentication_;
    std::shared_ptr<SimOwnerAuthentication> ownerAuthentication_;
    std::shared_ptr<DesktopSettings> previousDesktopSettings_;
    std::shared_ptr<SimDesktopSettings> desktopSettings_;
    std::shared_ptr<DesktopConfig> previousDesktopConfig_;
    std::shared_ptr<SimDesktopConfig> desktopConfig_;
    std::optional<RunningDesktop> previousRunningDesktop_;
};

}  // namespace pellory::platform::testing
