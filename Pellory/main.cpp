#include <fmt/format.h>

#include "CoreKit/AppInfo.h"
#include "PlatformKit/codeidentity/EmbeddedIdentity.h"

// Keep the build in step with CFBundleVersion in Info.plist.in.
PELLORY_DECLARE_CODE_IDENTITY("com.veskor.pellory", "1");

int main() {
    fmt::print("{} {}\n", pellory::AppInfo::displayName(), pellory::AppInfo::versionString());
    return 0;
}
