#include <fmt/format.h>

#include "CoreKit/AppInfo.h"

int main() {
    fmt::print("{} {}\n", pellory::AppInfo::displayName(), pellory::AppInfo::versionString());
    return 0;
}
