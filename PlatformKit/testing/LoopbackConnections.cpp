#include "PlatformKit/testing/LoopbackConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellory::platform::testing {

std::expected<LoopbackConnections, std::string> LoopbackConnections::open(int pairs) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    LoopbackConnections connections;
    auto failed = [](const char* what) {
        return std::unexpected(std::string("The loopback connections could not be opened: ") + what + " failed (" +
                               std::strerror(errno) + ").");
    };
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return failed("socket");
    connections.descriptors_.push_back(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failed("bind");
    if (::listen(listener, SOMAXCONN) != 0) return failed("listen");
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    connections.port_ = ntohs(address.sin_port);
    for (int i = 0; i < pairs; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0) return failed("socket");
        connections.descriptors_.push_back(client);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failed("connect");
        const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (server < 0) return failed("accept");
        connections.descriptors_.push_back(server);
    }
    return connections;
}

LoopbackConnections::LoopbackConnections(LoopbackConnections&& other) noexcept
    : descriptors_(std::move(other.descriptors_)), port_(other.port_) {
    other.descriptors_.clear();
}

LoopbackConnections::~LoopbackConnections() {
    for (int descriptor : descriptors_) ::close(descriptor);
}

}  // namespace pellory::platform::testing
