#include "PlatformKit/process/ParentProcess.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "PlatformKit/process/ProcessTable.h"

namespace pellory::platform {

std::string processName(pid_t pid, const std::filesystem::path& root) {
    if (pid <= 0) return {};
    std::ifstream in(root / "proc" / std::to_string(pid) / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string processProgramName(pid_t pid, const std::filesystem::path& root) {
    auto name = processName(pid, root);
    // TASK_COMM_LEN less its terminator: anything shorter is the whole name.
    constexpr std::size_t kernelNameLength = 15;
    if (name.size() < kernelNameLength) return name;
    const auto extends = [&](const std::string& candidate) {
        return candidate.size() > name.size() && candidate.starts_with(name);
    };
    if (const auto program = firstArgument(pid, root)) {
        if (auto base = std::filesystem::path(*program).filename().string(); extends(base)) return base;
    }
    if (auto base = std::filesystem::path(executablePath(pid, root)).filename().string(); extends(base)) return base;
    return name;
}

std::string parentProcessName(const std::filesystem::path& root) { return processName(getppid(), root); }

}  // namespace pellory::platform
