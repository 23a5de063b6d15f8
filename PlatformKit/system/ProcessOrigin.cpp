#include "PlatformKit/system/ProcessOrigin.h"

#include "PlatformKit/process/ProcessTable.h"
#include "PlatformKit/system/PackageOwnership.h"

namespace pellory::platform::system {

namespace {

// A systemd unit runs the process when its control group's last piece is a ".service" other
// than the user manager's own (user@1000.service holds the user's whole session).
bool inServiceUnitGroup(const std::string& group) {
    const auto slash = group.rfind('/');
    const std::string leaf = slash == std::string::npos ? group : group.substr(slash + 1);
    return leaf.ends_with(".service") && !leaf.starts_with("user@");
}

}  // namespace

bool isServiceManaged(pid_t pid, const std::filesystem::path& root) {
    const auto parent = parentProcessId(pid, root);
    if (!parent) return false;
    return *parent == 1 || inServiceUnitGroup(controlGroup(pid, root));
}

ProcessOrigin processOrigin(pid_t pid, const std::string& executablePath, PackageOwnership& packages,
                            const std::filesystem::path& root) {
    return {packages.isPackaged(executablePath), isServiceManaged(pid, root)};
}

}  // namespace pellory::platform::system
