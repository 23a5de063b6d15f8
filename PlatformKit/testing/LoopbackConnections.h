#pragma once
// A socket table of known size for benchmarks and tests: one listener on 127.0.0.1 and `pairs`
// connected TCP pairs to it (2 × pairs + 1 sockets), all closed with the object. Raises the
// descriptor limit to its hard maximum first; fails with a sentence when the sockets cannot be
// opened.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace pellory::platform::testing {

class LoopbackConnections {
public:
    static std::expected<LoopbackConnections, std::string> open(int pairs);
    LoopbackConnections(LoopbackConnections&& other) noexcept;
    LoopbackConnections& operator=(LoopbackConnections&&) = delete;
    ~LoopbackConnections();

    std::uint16_t port() const { return port_; }
    std::size_t socketCount() const { return descriptors_.size(); }

private:
    LoopbackConnections() = default;
    std::vector<int> descriptors_;
    std::uint16_t port_ = 0;
};

}  // namespace pellory::platform::testing
