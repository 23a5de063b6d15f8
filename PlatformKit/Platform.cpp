#include "PlatformKit/Platform.h"

#include "PlatformKit/keyboard/XkbKeyboardLayouts.h"
#include "PlatformKit/keychain/SecretServiceKeychain.h"
#include "PlatformKit/session/LogindSessionEvents.h"
#include "PlatformKit/workspace/LinuxWorkspace.h"

namespace pellory::platform {

Backends installedBackends() {
    return Backends{.clock = clock(),
                    .bundle = mainBundle(),
                    .keyboardLayouts = keyboardLayouts(),
                    .logSink = logSink(),
                    .events = events(),
                    .permissions = permissions(),
                    .loginItemService = loginItemService(),
                    .keychain = keychain(),
                    .accessibility = accessibility(),
                    .workspace = workspace(),
                    .screens = screens(),
                    .multitouch = multitouch(),
                    .sessionEvents = sessionEvents()};
}

void install(const Backends& backends) {
    if (backends.clock) installClock(backends.clock);
    if (backends.bundle) installMainBundle(backends.bundle);
    if (backends.keyboardLayouts) installKeyboardLayouts(backends.keyboardLayouts);
    if (backends.logSink) installLogSink(backends.logSink);
    if (backends.events) installEvents(backends.events);
    if (backends.permissions) installPermissions(backends.permissions);
    if (backends.loginItemService) installLoginItemService(backends.loginItemService);
    if (backends.keychain) installKeychain(backends.keychain);
    if (backends.accessibility) installAccessibility(backends.accessibility);
    if (backends.workspace) installWorkspace(backends.workspace);
    if (backends.screens) installScreens(backends.screens);
    if (backends.multitouch) installMultitouch(backends.multitouch);
    if (backends.sessionEvents) installSessionEvents(backends.sessionEvents);
}

Backends systemBackends() {
    return Backends{.clock = std::make_shared<SystemClock>(),
                    .bundle = std::make_shared<ExecutableBundle>(ExecutableBundle::executableFolder()),
                    .keyboardLayouts = makeSystemKeyboardLayouts(),
                    .logSink = std::make_shared<StandardErrorLogSink>(),
                    .events = std::make_shared<UnavailableEventSystem>(),
                    .permissions = std::make_shared<LinuxPermissions>(),
                    .loginItemService = std::make_shared<LinuxLoginItemService>(),
                    .keychain = std::make_shared<SecretServiceKeychain>(),
                    .accessibility = std::make_shared<UnavailableAccessibility>(),
                    .workspace = std::make_shared<LinuxWorkspace>(),
                    .screens = std::make_shared<UnavailableScreens>(),
                    .multitouch = std::make_shared<UnavailableMultitouch>(),
                    .sessionEvents = std::make_shared<LogindSessionEvents>()};
}

}  // namespace pellory::platform
