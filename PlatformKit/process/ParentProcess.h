#pragma once
// The name of the process that started this one, as the kernel's process table has it.
#include <sys/types.h>
#include <filesystem>
#include <string>

namespace pellory::platform {

// The command name of `pid` from <root>/proc/<pid>/comm; empty when it cannot be read.
std::string processName(pid_t pid, const std::filesystem::path& root = "/");
// processName of the parent process; empty when it cannot be read.
std::string parentProcessName(const std::filesystem::path& root = "/");

}  // namespace pellory::platform
