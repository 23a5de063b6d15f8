#pragma once
// Signals that reach only the process they were meant for. A pid is opened as a pidfd, and the
// process behind it must still have the start time the caller saw; the signal then travels
// through the descriptor, so a pid the system has handed to a new process is never signalled.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace pellory::platform {

// 0 when `signal` was delivered (0 only probes), otherwise the error number: ESRCH when the
// process is gone or the pid now names a process that started at another time, EPERM when the
// system does not allow it.
int signalProcess(pid_t pid, std::int64_t expectedStartTime, int signal, const std::filesystem::path& root = "/");

}  // namespace pellory::platform
