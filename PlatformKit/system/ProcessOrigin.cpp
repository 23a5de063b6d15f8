#include "PlatformKit/system/ProcessOrigin.h"

#include <string_view>

#include "PlatformKit/process/ProcessTable.h"
#include "PlatformKit/system/PackageOwnership.h"

namespace pellory::platform::system {

namespace {

// A systemd unit runs the process when a piece of its control group is a ".service" other than
// a user manager's own (user@1000.service holds the user's whole session, its scopes included).
// Sub-groups a service makes for itself stay under its piece.
bool inServiceUnitGroup(std::string_view group) {
    while (!group.empty()) {
        const auto slash = group.find('/');
        const auto piece = group.substr(0, slash);
        if (piece.ends_with(".service") && !piece.starts_with("user@")) return true;
        if (slash == std::string_view::npos) break;
        group.remove_prefix(slash + 1);
    }
    return false;
}

}  // namespace

// Only the control group counts: a program whose parent left it is adopted by process 1 (setsid,
// nohup, a launcher that forks twice) without being a service.
bool isServiceManaged(pid_t pid, const std::filesystem::path& root) {
    return inServiceUnitGroup(controlGroup(pid, root));
}

ProcessOrigin processOrigin(pid_t pid, const std::string& executablePath, PackageOwnership& packages,
                            const std::filesystem::path& root) {
    return {packages.isPackaged(executablePath), isServiceManaged(pid, root)};
}

}  // namespace pellory::platform::system
