#pragma once
// Who owns the socket listening where an accepted connection arrived, for connections the kernel
// hands over without their acceptor. The kernel names the listener (sock_diag, asked for that one
// socket, else the first listening on the port in the whole table) and the process holding it is
// found through the descriptors, the likely holder's first where the caller knows one (the process
// that called listen there last), else every process's. Both are remembered per local address and
// port with the descriptor the holder holds the listener by, and trusted again only while that
// descriptor still reads as the same socket, so a listener closed and its port taken by another
// program, or a pid used again, is looked up afresh at once; the kernel is asked again after a
// second, so a second listener opened beside a remembered one takes its connections from then on.
// Where the kernel counts the listen calls on each port, a caller hands that count (read before
// asking) as the stamp: while it reads as it did when the holder was last confirmed, no other
// listener was opened on the port since, so the kernel is not asked again however long ago it was,
// and the holder is trusted without its descriptor read for a quarter second at a time; once it
// changes, the kernel is asked again at once. One thread at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/net/KernelSockets.h"
#include "netfilter/SocketOwners.h"

namespace pellory::net {

class ListenerOwners {
public:
    static constexpr std::size_t rememberedListeners = 64;
    static constexpr double listenerTrustedFor = 1.0;        // seconds
    static constexpr double stampedHolderTrustedFor = 0.25;  // seconds

    // The listener for a local address and port; the live kernel's unless given.
    using Listener = std::function<std::optional<platform::net::KernelSocket>(std::string_view, std::uint16_t)>;
    // Every listening TCP socket; the live table unless given.
    using Listeners = std::function<std::vector<platform::net::KernelSocket>()>;

    struct Owner {
        std::int32_t pid = 0;               // 0 when no process was found holding the listener
        std::optional<std::uint32_t> user;  // the listener's user; none when no listener was found
        friend bool operator==(const Owner&, const Owner&) = default;
    };

    explicit ListenerOwners(std::filesystem::path root = "/", Listener listener = {}, Listeners listeners = {});
    ListenerOwners(const ListenerOwners&) = delete;
    ListenerOwners& operator=(const ListenerOwners&) = delete;

    // `likelyHolder`, where the caller knows one (the process that called listen there last), is
    // looked through first, before every process's descriptors.
    Owner find(std::string_view localAddress, std::uint16_t port, std::optional<std::uint32_t> stamp = std::nullopt,
               std::int32_t likelyHolder = 0);

private:
    struct Known {
        std::string address;
        std::uint64_t inode = 0;
        std::uint32_t user = 0;
        std::int32_t pid = 0;
        int descriptor = -1;
        platform::Uptime askedAt{};
        std::optional<std::uint32_t> stamp;  // the port's listen count when the holder was confirmed
        platform::Uptime heldAt{};           // when the holder was last seen holding it
    };
    std::optional<platform::net::KernelSocket> listenerAt(std::string_view localAddress, std::uint16_t port);

    std::filesystem::path root_;
    Listener listener_;
    Listeners listeners_;
    platform::net::ListenerLookup lookup_;
    SocketOwners search_;
    std::unordered_multimap<std::uint16_t, Known> known_;  // by port
};

}  // namespace pellory::net
