#include "PlatformKit/testing/SimPlatform.h"

namespace pellory::platform::testing {

SimPlatform::SimPlatform()
    : previous_(installedBackends()),
      bundle_(std::make_shared<SimBundle>()),
      keyboardLayouts_(std::make_shared<SimKeyboardLayouts>()),
      events_(std::make_shared<SimEventSystem>()),
      permissions_(std::make_shared<SimPermissions>()),
      loginItemService_(std::make_shared<SimLoginItemService>()),
      keychain_(std::make_shared<SimKeychain>()),
      multitouch_(std::make_shared<SimMultitouch>()),
      sessionEvents_(std::make_shared<SimSessionEvents>()),
      power_(std::make_shared<SimPower>()),
      notifications_(std::make_shared<SimNotifications>()),
      previousPasteboard_(installedPasteboard()),
      pasteboard_(std::make_shared<SimPasteboard>()),
      previousSelection_(installedSelectionAccessibility()),
      selection_(std::make_shared<SimSelectionAccessibility>()),
      previousOwnerAuthentication_(installedOwnerAuthentication()),
      ownerAuthentication_(std::make_shared<SimOwnerAuthentication>()),
      previousDesktopSettings_(installedDesktopSettings()),
      desktopSettings_(std::make_shared<SimDesktopSettings>()),
      previousDesktopConfig_(installedDesktopConfig()),
      desktopConfig_(std::make_shared<SimDesktopConfig>()),
      previousRunningDesktop_(installedRunningDesktop()) {
    bundle_->bundleIdentifier = "com.veskor.pellory";
    // Time and the log stay what the test set up (a ManualMainLoop's clock, a capturing sink);
    // naming them keeps every slot filled on purpose.
    install(Backends{.clock = clock(),
                     .bundle = bundle_,
                     .keyboardLayouts = keyboardLayouts_,
                     .logSink = logSink(),
                     .events = events_,
                     .permissions = permissions_,
                     .loginItemService = loginItemService_,
                     .keychain = keychain_,
                     .accessibility = world_.accessibility(),
                     .workspace = world_.workspace(),
                     .screens = world_.screens(),
                     .multitouch = multitouch_,
                     .sessionEvents = sessionEvents_,
                     .power = power_,
                     .notifications = notifications_});
    installPasteboard(pasteboard_);
    installSelectionAccessibility(selection_);
    installOwnerAuthentication(ownerAuthentication_);
    installDesktopSettings(desktopSettings_);
    installDesktopConfig(desktopConfig_);
    installRunningDesktop(RunningDesktop{DesktopKind::gnome, "GNOME", true});
}

SimPlatform::~SimPlatform() {
    installPasteboard(previousPasteboard_);
    installSelectionAccessibility(previousSelection_);
    installOwnerAuthentication(previousOwnerAuthentication_);
    installDesktopSettings(previousDesktopSettings_);
    installDesktopConfig(previousDesktopConfig_);
    installRunningDesktop(previousRunningDesktop_);
    restore(previous_);
}

}  // namespace pellory::platform::testing
