#include "PlatformKitLinux/SystemBackends.h"

#include "PlatformKitLinux/accessibility/UnavailableAccessibility.h"
#include "PlatformKitLinux/bundle/ExecutableBundle.h"
#include "PlatformKitLinux/events/UnavailableEventSystem.h"
#include "PlatformKitLinux/keyboard/XkbKeyboardLayouts.h"
#include "PlatformKitLinux/keychain/SecretServiceKeychain.h"
#include "PlatformKitLinux/loginitem/LinuxLoginItemService.h"
#include "PlatformKitLinux/multitouch/UnavailableMultitouch.h"
#include "PlatformKitLinux/permissions/LinuxPermissions.h"
#include "PlatformKitLinux/screens/UnavailableScreens.h"
#include "PlatformKitLinux/session/LogindSessionEvents.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

namespace pellory::platform {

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
