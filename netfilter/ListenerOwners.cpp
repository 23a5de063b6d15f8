#include "netfilter/ListenerOwners.h"

#include <utility>

#include "PlatformKit/process/ProcessTable.h"

namespace pellory::net {

using platform::net::KernelSocket;

ListenerOwners::ListenerOwners(std::filesystem::path root, Listener listener, Listeners listeners)
    : root_(std::move(root)),
      listener_(std::move(listener)),
      listeners_(std::move(listeners)),
      search_([this] { return platform::listProcesses(root_); },
              [this](std::int32_t pid) { return platform::socketInodes(pid, root_); }) {
    if (!listener_)
        listener_ = [this](std::string_view address, std::uint16_t port) { return lookup_.find(address, port); };
    if (!listeners_)
        listeners_ = [] {
            const platform::net::KernelSocketKinds listening{false, true, false};
            auto sockets = platform::net::diagSockets(listening);
            return sockets ? std::move(*sockets) : platform::net::procNetSockets(listening);
        };
}

std::optional<KernelSocket> ListenerOwners::listenerAt(std::string_view localAddress, std::uint16_t port) {
    if (auto listener = listener_(localAddress, port); listener && listener->inode != 0) return listener;
    for (auto& socket : listeners_())
        if (socket.localPort == port && socket.inode != 0) return std::move(socket);
    return std::nullopt;
}

ListenerOwners::Owner ListenerOwners::find(std::string_view localAddress, std::uint16_t port,
                                           std::optional<std::uint32_t> stamp, std::int32_t likelyHolder) {
    const auto now = platform::clock()->uptime();
    auto known = known_.end();
    for (auto [at, end] = known_.equal_range(port); at != end; ++at)
        if (at->second.address == localAddress) known = at;
    // One link read: the holder still holds the very socket, so it still listens there.
    const auto stillHeld = [&] {
        const Known& listener = known->second;
        return platform::holdsSocket(listener.pid, listener.descriptor, listener.inode, root_);
    };
    const auto confirmed = [&] {
        known->second.stamp = stamp;
        known->second.heldAt = now;
        return Owner{known->second.pid, known->second.user};
    };
    if (known != known_.end()) {
        if (stamp && known->second.stamp) {
            // No listen call on the port since the holder was confirmed, so no other listener can
            // have taken it: the kernel need not be asked again, however long ago it was. After
            // one, it is asked which listener takes the port now.
            if (*stamp == *known->second.stamp) {
                if (now - known->second.heldAt < platform::seconds(stampedHolderTrustedFor))
                    return Owner{known->second.pid, known->second.user};
                if (stillHeld()) return confirmed();
            }
        } else if (now - known->second.askedAt < platform::seconds(listenerTrustedFor) && stillHeld()) {
            return confirmed();
        }
    }

    const auto listener = listenerAt(localAddress, port);
    if (known != known_.end()) {
        // The kernel still names the same listener: its holder need not be searched for again.
        if (listener && listener->inode == known->second.inode && stillHeld()) {
            known->second.askedAt = now;
            return confirmed();
        }
        known_.erase(known);
    }
    if (!listener) return {};
    // The likely holder's descriptors alone, then every process's.
    std::int32_t holder = 0;
    auto descriptor =
        likelyHolder > 0 ? platform::socketDescriptor(likelyHolder, listener->inode, root_) : std::nullopt;
    if (descriptor) {
        holder = likelyHolder;
    } else {
        const auto found = search_.find({listener->inode});
        if (const auto at = found.find(listener->inode); at != found.end()) holder = at->second;
        if (holder > 0) descriptor = platform::socketDescriptor(holder, listener->inode, root_);
    }
    if (holder <= 0) return Owner{0, listener->uid};
    if (descriptor) {
        if (known_.size() >= rememberedListeners) known_.clear();
        known_.emplace(port, Known{std::string(localAddress), listener->inode, listener->uid, holder, *descriptor, now,
                                   stamp, now});
    }
    return Owner{holder, listener->uid};
}

}  // namespace pellory::net
