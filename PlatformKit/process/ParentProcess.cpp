#include "PlatformKit/process/ParentProcess.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace pellory::platform {

std::string processName(pid_t pid, const std::filesystem::path& root) {
    if (pid <= 0) return {};
    std::ifstream in(root / "proc" / std::to_string(pid) / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string parentProcessName(const std::filesystem::path& root) { return processName(getppid(), root); }

}  // namespace pellory::platform
