#include "PlatformKit/ipc/MessageClient.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "PlatformKit/dispatch/DelayedTask.h"

namespace pellory::platform {

namespace detail {

// Wakes a call's poll from another thread: the deadline, a cancellation, an invalidation.
struct MessageWaker {
    int fd = -1;
    MessageWaker() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~MessageWaker() { ::close(fd); }
    MessageWaker(const MessageWaker&) = delete;
    MessageWaker& operator=(const MessageWaker&) = delete;

    void wake() const {
        const std::uint64_t one = 1;
        if (::write(fd, &one, sizeof one) < 0) return;  // fails only when already woken
    }
    void drain() const {
        std::uint64_t count = 0;
        if (::read(fd, &count, sizeof count) < 0) return;  // nothing was pending
    }
};

}  // namespace detail

namespace {

MessageFailure failure(MessageFailure::Kind kind, std::string description) { return {kind, std::move(description)}; }

}  // namespace

void MessageCancellation::cancel() {
    cancelled_ = true;
    std::lock_guard lock(mutex_);
    if (waker_) waker_->wake();
}

void MessageCancellation::attach(std::shared_ptr<detail::MessageWaker> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

MessageClient::MessageClient(Options options)
    : options_(std::move(options)), waker_(std::make_shared<detail::MessageWaker>()) {}

MessageClient::~MessageClient() {
    invalidate();
    std::lock_guard lock(callMutex_);
    closeLocked();
}

void MessageClient::invalidate() {
    invalidated_ = true;
    waker_->wake();
}

void MessageClient::disconnect() {
    std::lock_guard lock(callMutex_);
    closeLocked();
}

bool MessageClient::isConnected() const { return connected_.load(); }

void MessageClient::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
}

std::expected<void, MessageFailure> MessageClient::connectLocked(
    const std::function<std::optional<MessageFailure>()>& interruption) {
    const std::string path = options_.socketPath.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return std::unexpected(
            failure(MessageFailure::Kind::unreachable, fmt::format("The socket path {} is too long.", path)));
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(failure(MessageFailure::Kind::unreachable,
                                       fmt::format("A socket could not be made: {}.", std::strerror(errno))));
    // A server's queue of connections to take is short, and full while someone floods it. A
    // blocking connect waits in the kernel's line for a place, in the order of arrival; in slices,
    // so that the call's deadline and cancellation still end it.
    const timeval slice{0, 50'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EINTR) {
            if (auto stop = interruption()) {
                ::close(fd);
                return std::unexpected(*stop);
            }
            continue;
        }
        ::close(fd);
        if (error == ENOENT || error == ECONNREFUSED)
            return std::unexpected(
                failure(MessageFailure::Kind::unreachable, fmt::format("Nothing is listening at {}.", path)));
        return std::unexpected(failure(MessageFailure::Kind::unreachable,
                                       fmt::format("Could not connect to {}: {}.", path, std::strerror(error))));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(failure(MessageFailure::Kind::unreachable,
                                       fmt::format("Could not connect to {}: {}.", path, std::strerror(error))));
    }
    fd_ = fd;
    return {};
}

// The server's greeting: one byte, carrying a descriptor of the server's own executable. A root
// server's /proc entry cannot be read by its unprivileged clients; the descriptor lets them check
// its code all the same, and they trust it only from root, which could do anything anyway.
std::optional<PeerProcess> MessageClient::identifyServer(int executableFd) const {
    if (auto peer = peerOfSocket(fd_)) return peer;
    const auto user = peerUserOfSocket(fd_);
    if (!user || *user != 0 || executableFd < 0) return std::nullopt;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(executableFd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    return PeerProcess{0, 0, std::filesystem::path(std::string(target, static_cast<std::size_t>(n)))};
}

std::expected<void, MessageFailure> MessageClient::checkServer(int executableFd) {
    const std::string path = options_.socketPath.string();
    // Checked before a byte is sent: the request may itself be worth keeping from a stranger.
    const auto peer = identifyServer(executableFd);
    if (!peer)
        return std::unexpected(
            failure(MessageFailure::Kind::refused,
                    fmt::format("The server at {} could not be identified, so it is not trusted.", path)));
    if (options_.checkServer)
        if (auto checked = options_.checkServer(*peer); !checked)
            return std::unexpected(failure(MessageFailure::Kind::refused, checked.error()));
    connected_ = true;
    return {};
}

std::expected<std::string, MessageFailure> MessageClient::call(std::string_view request, Duration deadline,
                                                               MessageCancellation* cancellation) {
    std::lock_guard lock(callMutex_);
    const auto invalidatedFailure = [] {
        return failure(MessageFailure::Kind::invalidated, "The connection was closed by this program.");
    };
    if (invalidated_) return std::unexpected(invalidatedFailure());
    auto framed = frameRecord(request, options_.maximumRecordSize);
    if (!framed) return std::unexpected(failure(MessageFailure::Kind::malformed, framed.error().description));

    waker_->drain();
    if (cancellation) cancellation->attach(waker_);
    struct CallState {
        std::atomic<bool> timedOut{false};
    };
    auto callState = std::make_shared<CallState>();
    auto theClock = clock();
    // Scheduled before anything is sent, so the deadline covers connecting too.
    auto timer = theClock->schedule(detail::saturatingAdd(theClock->uptime(), deadline), [callState, waker = waker_] {
        callState->timedOut = true;
        waker->wake();
    });
    struct Cleanup {
        std::shared_ptr<Cancellable> timer;
        MessageCancellation* cancellation;
        ~Cleanup() {
            timer->cancel();
            if (cancellation) cancellation->attach(nullptr);
        }
    } cleanup{timer, cancellation};

    // What ended the wait, if anything did.
    const auto interruption = [&]() -> std::optional<MessageFailure> {
        if (invalidated_) return invalidatedFailure();
        if (cancellation && cancellation->isCancelled())
            return failure(MessageFailure::Kind::cancelled, "The call was cancelled.");
        if (callState->timedOut)
            return failure(MessageFailure::Kind::timedOut,
                           fmt::format("The server at {} did not answer in time.", options_.socketPath.string()));
        return std::nullopt;
    };
    const auto fail = [&](MessageFailure reason) -> std::expected<std::string, MessageFailure> {
        closeLocked();
        return std::unexpected(std::move(reason));
    };
    if (auto stop = interruption()) return fail(*stop);

    // A server that restarted, or that said something unasked, leaves the connection unusable.
    if (fd_ >= 0) {
        pollfd check{fd_, POLLIN, 0};
        if (::poll(&check, 1, 0) > 0) closeLocked();
    }

    // Waits until the socket is ready for `events` or something ends the call.
    const auto wait = [&](short events) -> std::optional<MessageFailure> {
        for (;;) {
            if (auto stop = interruption()) return stop;
            pollfd fds[2] = {{fd_, events, 0}, {waker_->fd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR)
                return failure(MessageFailure::Kind::closed,
                               fmt::format("Waiting for the server failed: {}.", std::strerror(errno)));
            if (fds[1].revents & POLLIN) waker_->drain();
            if (fds[0].revents) return std::nullopt;
        }
    };

    if (fd_ < 0) {
        if (auto connected = connectLocked(interruption); !connected) return std::unexpected(connected.error());
        int executableFd = -1;
        for (;;) {
            if (auto stop = wait(POLLIN)) {
                if (executableFd >= 0) ::close(executableFd);
                return fail(*stop);
            }
            char byte = 0;
            iovec part{&byte, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int received = -1;
                    std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                    if (executableFd < 0)
                        executableFd = received;
                    else
                        ::close(received);
                }
            }
            if (n <= 0) {
                if (executableFd >= 0) ::close(executableFd);
                // A server that refuses a client closes before its greeting.
                return fail(
                    failure(MessageFailure::Kind::closed, "The server closed the connection before it answered."));
            }
            break;
        }
        auto checked = checkServer(executableFd);
        if (executableFd >= 0) ::close(executableFd);
        if (!checked) return fail(checked.error());
    }

    std::string_view rest = *framed;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto stop = wait(POLLOUT)) return fail(*stop);
            continue;
        }
        return fail(failure(MessageFailure::Kind::closed, "The server closed the connection before it answered."));
    }

    RecordReader reader(options_.maximumRecordSize);
    char buffer[16 * 1024];
    for (;;) {
        if (auto stop = wait(POLLIN)) return fail(*stop);
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            if (auto finished = reader.finish(); !finished)
                return fail(failure(MessageFailure::Kind::malformed, finished.error().description));
            return fail(failure(MessageFailure::Kind::closed, "The server closed the connection before it answered."));
        }
        if (auto fed = reader.feed(std::string_view(buffer, static_cast<std::size_t>(n))); !fed)
            return fail(failure(MessageFailure::Kind::malformed, fed.error().description));
        if (auto reply = reader.next()) {
            // Anything after the one reply was not asked for.
            if (reader.bufferedSize() > 0 || reader.next()) closeLocked();
            return std::move(*reply);
        }
    }
}

}  // namespace pellory::platform
