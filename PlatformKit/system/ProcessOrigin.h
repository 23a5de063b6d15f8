#pragma once
// Whether a running process is one of the system's own: a program the package manager installed
// that the service manager runs. Where an executable lies says nothing: every program installed
// with apt lies under /usr, and a server the user starts from a terminal may be one of them.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace pellory::platform::system {

class PackageOwnership;

struct ProcessOrigin {
    // The executable was installed by the package manager (dpkg's file lists), not by the user.
    bool isPackaged = false;
    // The service manager runs it: it lives in a systemd service unit (system or user), which
    // starts it again when it goes. A parent of process 1 says nothing: orphans are adopted by it.
    bool isServiceManaged = false;

    bool isSystem() const { return isPackaged && isServiceManaged; }
    friend bool operator==(const ProcessOrigin&, const ProcessOrigin&) = default;
};

// Reads the process's control group under `root`; a process gone meanwhile is not
// service-managed.
bool isServiceManaged(pid_t pid, const std::filesystem::path& root = "/");
ProcessOrigin processOrigin(pid_t pid, const std::string& executablePath, PackageOwnership& packages,
                            const std::filesystem::path& root = "/");

}  // namespace pellory::platform::system
