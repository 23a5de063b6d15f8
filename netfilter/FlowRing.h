#pragma once
// The filter's memory of flows: the newest 4096 records, each stamped with a token one above the
// previous, from which the program fetches every record after the last token it saw. Lives only in
// memory: a new filter starts empty with tokens from 1 again. One lock guards it; the owner's
// identity is looked up before the lock is taken.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "netfilter/FlowIdentity.h"
#include "netfilter/FlowReaders.h"
#include "netshared/NetFilterReply.h"

namespace pellory::net {

// One end of a flow as the system names it: a host (a numeric address, possibly with a zone, or a
// name) and a port.
struct FlowEndpoint {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const FlowEndpoint&, const FlowEndpoint&) = default;
};

// One new socket flow as the filter saw it.
struct SocketFlow {
    std::int32_t ownerPID = 0;  // 0 when no process could be found for the socket
    std::optional<FlowEndpoint> local;
    std::optional<FlowEndpoint> remote;
    std::optional<std::string> remoteHostname;
    int protocol = 6;                        // 6 TCP, 17 UDP
    std::optional<std::uint32_t> ownerUser;  // the user the kernel records for the socket
    // The kernel's short name of the owner when the flow was made, for an owner gone before its
    // identity could be read.
    std::optional<std::string> ownerCommand;
    friend bool operator==(const SocketFlow&, const SocketFlow&) = default;
};

// (address text, port, isIPv6): numeric addresses in their usual form without a zone, a name
// unchanged, ("", 0, false) without an endpoint.
std::tuple<std::string, std::int64_t, bool> endpointFields(const std::optional<FlowEndpoint>& endpoint);

class FlowRing {
public:
    static constexpr std::size_t capacity = 4096;
    using IdentityLookup = std::function<Identity::Result(std::int32_t pid)>;

    // The live process table unless a lookup is given.
    explicit FlowRing(IdentityLookup lookup = {});
    FlowRing(const FlowRing&) = delete;
    FlowRing& operator=(const FlowRing&) = delete;

    void record(const SocketFlow& flow);
    // The records after `token` that `reader` may see, in token order; the token to ask with next
    // (the newest one looked at, so records kept from this reader are not looked at again); and
    // whether records were discarded since the previous read (every read clears that).
    NetFilterReply::Flows since(std::int64_t token, const FlowReader& reader = FlowReader::everyone());
    NetFilterReply::Status status() const;

    std::size_t size() const;
    double startedAt() const { return startedAt_; }

private:
    const IdentityLookup lookup_;
    mutable std::mutex lock_;
    struct Entry {
        NetFilterReply::Flow record;
        std::optional<std::uint32_t> user;
    };
    // Oldest first; full, each record drops the oldest, so a deque, not a vector that moves them all.
    std::deque<Entry> entries_;
    std::int64_t nextToken_ = 1;
    bool droppedSinceRead_ = false;
    std::int64_t seen_ = 0;
    std::optional<double> lastFlowAt_;
    const double startedAt_;  // written once, before the ring is shared
};

}  // namespace pellory::net
