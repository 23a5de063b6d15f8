#include "PlatformKit/process/PidSignal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "PlatformKit/process/ProcessStartTime.h"

namespace pellory::platform {

int signalProcess(pid_t pid, std::int64_t expectedStartTime, int signal, const std::filesystem::path& root) {
    if (pid <= 0) return ESRCH;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno;
    // Read the start time only once the descriptor is held: if it still matches, the descriptor
    // names the process the caller saw, and whatever happens to the pid afterwards the signal
    // can reach no other.
    const auto started = processStartTime(pid, root);
    int result = 0;
    if (!started || *started != expectedStartTime) {
        result = ESRCH;
    } else if (::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) != 0) {
        result = errno;
    }
    ::close(fd);
    return result;
}

}  // namespace pellory::platform
