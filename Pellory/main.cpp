#include <string>
#include <vector>

#include "Pellory/Diagnostics.h"
#include "Pellory/program/MouseRecorderSelfTest.h"
#include "Pellory/program/PasswordPrompt.h"
#include "Pellory/program/PelloryApp.h"
#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/desktop/DesktopAppearance.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/auth/PamOwnerAuthentication.h"
#include "PlatformKitLinux/desktop/PortalColorScheme.h"

// Keep the build in step with CFBundleVersion in Info.plist.in.
PELLORY_DECLARE_CODE_IDENTITY("com.veskor.pellory", "1");

int main(int argc, char** argv) {
    pellory::platform::install(pellory::platform::systemBackends());
    pellory::platform::installSelectionAccessibility(pellory::platform::systemSelectionAccessibility());
    pellory::platform::installOwnerAuthentication(
        std::make_shared<pellory::platform::PamOwnerAuthentication>(pellory::askLoginPassword));
    pellory::platform::installPortalColorSchemeReader(pellory::platform::readPortalColorScheme);

    // A probe runs before anything of the normal application exists, and ends the process.
    const std::vector<std::string> arguments(argv, argv + argc);
    if (auto probe = pellory::Diagnostics::probeFromArguments(arguments))
        pellory::Diagnostics::run(*probe, {.mouseRecorderSelfTest = pellory::Diagnostics::runMouseRecorderSelfTest,
                                           .ownerAuthentication = [] {
                                               return pellory::platform::PamOwnerAuthentication({}).availability();
                                           }});
    return pellory::runApplication(argc, argv);
}
