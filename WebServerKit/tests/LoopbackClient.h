#pragma once
// A plain client socket on 127.0.0.1 (or another numeric address, ::1 too) for the server's tests. Every wait is
// bounded by poll, so a server that never answers fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pellory::testing {

class LoopbackClient {
public:
    static constexpr int waitLimitMs = 20'000;

    explicit LoopbackClient(std::uint16_t port, const char* address = "127.0.0.1") {
        if (std::string_view(address).find(':') != std::string_view::npos) {
            descriptor_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &to.sin6_addr);
            connected_ = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
            return;
        }
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        connected_ = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    LoopbackClient(LoopbackClient&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, -1)), connected_(other.connected_) {}
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    ~LoopbackClient() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void finishSending() { ::shutdown(descriptor_, SHUT_WR); }

    // Waits for the first bytes of the answer and reads what has come; nothing past the limit.
    std::optional<std::string> readSome() {
        pollfd entry{descriptor_, POLLIN, 0};
        if (::poll(&entry, 1, waitLimitMs) <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t got = ::recv(descriptor_, chunk, sizeof chunk, 0);
        if (got < 0) return std::nullopt;
        return std::string(chunk, static_cast<std::size_t>(got));
    }

    // Everything until the server closes (or resets); nothing when it stays silent past the limit.
    std::optional<std::string> readToEnd() {
        std::string received;
        char chunk[65536];
        for (;;) {
            pollfd entry{descriptor_, POLLIN, 0};
            if (::poll(&entry, 1, waitLimitMs) <= 0) return std::nullopt;
            const ssize_t got = ::recv(descriptor_, chunk, sizeof chunk, 0);
            if (got == 0) return received;
            if (got < 0) return received;  // reset: closed all the same
            received.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Sends a whole request and reads the whole answer. A server that closes or resets while the
    // request goes out has answered all the same: what it sent first, or nothing (closed).
    std::optional<std::string> exchange(std::string_view request) {
        (void)send(request);
        return readToEnd();
    }

private:
    int descriptor_ = -1;
    bool connected_ = false;
};

// A port nothing listens on now (the system's choice for a moment ago).
inline std::uint16_t unusedPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &length);
    ::close(probe);
    return ntohs(at.sin_port);
}

// True when this machine can listen on its IPv6 loopback address.
inline bool hasIPv6Loopback() {
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    ::close(probe);
    return bound;
}

// A socket listening on a port of its own, to hold a port taken.
class PortHolder {
public:
    PortHolder() {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        ::listen(descriptor_, 1);
        socklen_t length = sizeof at;
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
    }
    ~PortHolder() { ::close(descriptor_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int descriptor_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace pellory::testing
