#include "PlatformKit/process/ParentProcess.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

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
    const auto folder = root / "proc" / std::to_string(pid);
    const auto extends = [&](const std::string& candidate) {
        return candidate.size() > name.size() && candidate.starts_with(name);
    };
    std::ifstream in(folder / "cmdline", std::ios::binary);
    std::string program;
    std::getline(in, program, '\0');
    if (auto base = std::filesystem::path(program).filename().string(); extends(base)) return base;
    std::error_code error;
    auto executable = std::filesystem::read_symlink(folder / "exe", error).filename().string();
    // An executable replaced since it started (an upgrade) reads "<name> (deleted)".
    if (constexpr std::string_view deleted = " (deleted)"; executable.ends_with(deleted))
        executable.resize(executable.size() - deleted.size());
    if (!error && extends(executable)) return executable;
    return name;
}

std::string parentProcessName(const std::filesystem::path& root) { return processName(getppid(), root); }

}  // namespace pellory::platform
