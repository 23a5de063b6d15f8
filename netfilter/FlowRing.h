#pragma once
// The filter's memory of flows, kept per user: each user's newest 4096 records, and 16384 of all
// users together, so no user's connections push another's out (past the total, the user holding
// the most loses its oldest, sparing users whose own program reads theirs: one user can own many
// ids, through the subordinate ids of its containers). Tokens count twice: once across every
// user, for a reader that sees every user's flows, and once within each user, for a reader of its
// own user's, so a reader's tokens, counts and losses tell nothing of anyone else's connections.
// The program fetches every record after the last token it saw. Lives only in memory: a new
// filter starts empty with tokens from 1 again. One lock guards it; the owner's identity is looked
// up before the lock is taken.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "PlatformKit/net/ConnectionHook.h"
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
    // The kernel's mark of the owner when it made the flow: its start and its program's file.
    std::optional<platform::net::ProcessMark> ownerMark;
    // What else the kernel told of the owner: its program's path, its count of changes.
    Identity::KernelHints ownerHints;
    friend bool operator==(const SocketFlow&, const SocketFlow&) = default;
};

// (address text, port, isIPv6): numeric addresses in their usual form without a zone, a name
// unchanged, ("", 0, false) without an endpoint.
std::tuple<std::string, std::int64_t, bool> endpointFields(const std::optional<FlowEndpoint>& endpoint);

class FlowRing {
public:
    static constexpr std::size_t capacityPerUser = 4096;
    static constexpr std::size_t capacity = 4 * capacityPerUser;
    using IdentityLookup = std::function<Identity::Result(std::int32_t pid)>;
    using MarkedLookup = std::function<Identity::Result(
        std::int32_t pid, const std::optional<platform::net::ProcessMark>& mark, const Identity::KernelHints& hints)>;

    // The live process table unless a lookup is given.
    explicit FlowRing(IdentityLookup lookup = {});
    explicit FlowRing(MarkedLookup lookup);
    FlowRing(const FlowRing&) = delete;
    FlowRing& operator=(const FlowRing&) = delete;

    void record(const SocketFlow& flow);
    // Connections the source could not hand over (the kernel's ring was full): a gap in the count
    // of every user's, so a reader of every user's is told of them as missed. A reader of its own
    // user's is not, since no one knows whose they were.
    void lost(std::uint64_t count);
    // The records after `token` in `reader`'s own count that it may see, in token order; the token
    // to ask with next; and how many records after `token` were discarded before this read (none
    // for a token of 0 or below, which asks for everything kept).
    NetFilterReply::Flows since(std::int64_t token, const FlowReader& reader = FlowReader::everyone()) const;
    // The count and the newest flow of the records `reader` may see.
    NetFilterReply::Status status(const FlowReader& reader = FlowReader::everyone()) const;
    // Of the records between `asked` and `answered` in one count, those not among the `given`.
    static std::int64_t missedBetween(std::int64_t asked, std::int64_t answered, std::size_t given);

    std::size_t size() const;
    double startedAt() const { return startedAt_; }

private:
    const MarkedLookup lookup_;
    mutable std::mutex lock_;
    using Owner = std::optional<std::uint32_t>;  // none: the system's, no one user's
    struct Entry {
        NetFilterReply::Flow record;  // its token in the count of every user's
        std::int64_t ownToken = 0;    // in its owner's count
    };
    struct Count {
        std::int64_t next = 1;
        std::int64_t seen = 0;  // below next - 1 by the connections lost
        std::optional<double> lastFlowAt;
        std::int64_t newest() const { return next - 1; }
    };
    using Entries = std::deque<Entry>;  // oldest first
    // Moves the owner's place among the fullest from `before` records to its present number.
    void resized(const Owner& owner, std::size_t before, std::size_t now);
    void dropOldest(std::map<Owner, Entries>::iterator held);

    // Every owner ever seen keeps its count, so its tokens never go back; only owners holding
    // records keep a list.
    std::map<Owner, Count> counts_;
    std::map<Owner, Entries> held_;
    std::set<std::pair<std::size_t, Owner>> bySize_;  // (records held, owner) of each owner in held_
    mutable std::set<Owner> readUsers_;               // users a reader of its own user's has asked for
    std::size_t size_ = 0;
    Count all_;
    const double startedAt_;  // written once, before the ring is shared
};

}  // namespace pellory::net
