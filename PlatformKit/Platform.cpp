#include "PlatformKit/Platform.h"

#include "PlatformKit/keyboard/XkbKeyboardLayouts.h"
#include "PlatformKit/keychain/SecretServiceKeychain.h"

namespace pellory::platform {

Backends installedBackends() {
    return Backends{.clock = clock(),
                    .bundle = mainBundle(),
                    .keyboardLayouts = keyboardLayouts(),
                    .logSink = logSink(),
                    .events = events(),
                    .permissions = permissions(),
                    .loginItemService = loginItemService(),
                    .keychain = keychain()};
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
}

Backends systemBackends() {
    return Backends{.bundle = std::make_shared<ExecutableBundle>(ExecutableBundle::executableFolder()),
                    .keyboardLayouts = makeSystemKeyboardLayouts(),
                    .permissions = std::make_shared<LinuxPermissions>(),
                    .loginItemService = std::make_shared<LinuxLoginItemService>(),
                    .keychain = std::make_shared<SecretServiceKeychain>()};
}

}  // namespace pellory::platform
