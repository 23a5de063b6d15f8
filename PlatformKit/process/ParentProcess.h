#pragma once
// The name of the process that started this one, as the kernel's process table has it.
#include <sys/types.h>
#include <filesystem>
#include <string>

namespace pellory::platform {

// The command name of `pid` from <root>/proc/<pid>/comm; empty when it cannot be read.
std::string processName(pid_t pid, const std::filesystem::path& root = "/");
// The program's full name: the kernel cuts a command name to 15 characters, so a name that long
// is taken from the program the command line ran (else the executable) where that begins with it.
std::string processProgramName(pid_t pid, const std::filesystem::path& root = "/");
// processName of the parent process; empty when it cannot be read.
std::string parentProcessName(const std::filesystem::path& root = "/");

}  // namespace pellory::platform
