#pragma once
// A small TCP listener the test forks: it listens on a loopback port the kernel picks, says so
// through a pipe (the readiness signal the test waits for), and then waits for signals, either
// quitting on SIGTERM or ignoring it. Killed and reaped when the object goes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>

namespace pellory::testing {

class ListenerChild {
public:
    enum class Behaviour { quitsOnTerm, ignoresTerm };

    explicit ListenerChild(Behaviour behaviour) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            if (behaviour == Behaviour::ignoresTerm) ::signal(SIGTERM, SIG_IGN);
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listener, 4) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
                ::_exit(2);
            }
            const std::uint16_t port = ntohs(address.sin_port);
            if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        if (pid_ > 0) {
            pollfd wait{fds[0], POLLIN, 0};
            std::uint16_t port = 0;
            if (::poll(&wait, 1, 30000) == 1 && ::read(fds[0], &port, sizeof port) == sizeof port) port_ = port;
        }
        ::close(fds[0]);
    }

    ~ListenerChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ListenerChild(const ListenerChild&) = delete;
    ListenerChild& operator=(const ListenerChild&) = delete;

    bool ready() const { return pid_ > 0 && port_ != 0; }
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

    // Waits, bounded, for the child to end and reaps it, so a probe afterwards finds it gone.
    // Returns the signal that ended it, 0 for a normal exit, nothing when it did not end.
    std::optional<int> reap(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        if (reaped_) return endedBy_;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (fd < 0) return std::nullopt;
        pollfd wait{fd, POLLIN, 0};
        const bool ended = ::poll(&wait, 1, static_cast<int>(bound.count())) == 1;
        ::close(fd);
        if (!ended) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        reaped_ = true;
        endedBy_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return endedBy_;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool reaped_ = false;
    std::optional<int> endedBy_;
};

}  // namespace pellory::testing
