#include "netfilter/FlowRing.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/net/AddressText.h"

namespace pellory::net {

namespace {

double nowSeconds() { return std::chrono::duration<double>(platform::clock()->now().time_since_epoch()).count(); }

}  // namespace

std::tuple<std::string, std::int64_t, bool> endpointFields(const std::optional<FlowEndpoint>& endpoint) {
    if (!endpoint) return {"", 0, false};
    const std::int64_t port = endpoint->port;
    // A link-local peer's interface zone is no part of its address.
    const std::string_view host = std::string_view(endpoint->host).substr(0, endpoint->host.find('%'));
    if (const auto bytes = platform::net::addressBytes(host))
        return {platform::net::addressText(*bytes), port, bytes->size() == 16};
    if (host.empty() || host.size() != endpoint->host.size()) return {"", port, false};
    return {endpoint->host, port, false};
}

FlowRing::FlowRing(IdentityLookup lookup)
    : FlowRing(lookup ? MarkedLookup([lookup = std::move(lookup)](std::int32_t pid,
                                                                  const std::optional<platform::net::ProcessMark>&,
                                                                  const Identity::KernelHints&) { return lookup(pid); })
                      : MarkedLookup()) {}

FlowRing::FlowRing(MarkedLookup lookup)
    : lookup_(lookup ? std::move(lookup)
                     : MarkedLookup([reader = std::make_shared<Identity::Reader>()](
                                        std::int32_t pid, const std::optional<platform::net::ProcessMark>& mark,
                                        const Identity::KernelHints& hints) { return reader->of(pid, mark, hints); })),
      startedAt_(nowSeconds()) {}

void FlowRing::record(const SocketFlow& flow) {
    const double now = nowSeconds();
    auto [localAddress, localPort, localIsIPv6] = endpointFields(flow.local);
    auto [remoteAddress, remotePort, remoteIsIPv6] = endpointFields(flow.remote);
    Identity::Result owner = lookup_(flow.ownerPID, flow.ownerMark, flow.ownerHints);

    std::lock_guard lock(lock_);
    std::optional<std::string> hostname = flow.remoteHostname;
    if (hostname && !hostname->empty() && hostname->back() == '.') hostname->pop_back();
    NetFilterReply::Flow record;
    record.pid = owner.pid;
    record.processStartedAt = owner.startedAt;
    record.executablePath = std::move(owner.path);
    record.processName = owner.name.empty() && flow.ownerCommand ? *flow.ownerCommand : std::move(owner.name);
    record.signingIdentifier = std::move(owner.signingIdentifier);
    record.teamIdentifier = std::move(owner.teamIdentifier);
    record.isVerified = owner.isVerified;
    record.localAddress = std::move(localAddress);
    record.localPort = localPort;
    record.remoteAddress = std::move(remoteAddress);
    record.remotePort = remotePort;
    record.remoteHostname = std::move(hostname);
    record.isIPv6 = flow.remote.has_value() && remoteIsIPv6;
    record.isUDP = flow.protocol == 17;
    record.firstSeen = now;
    record.lastSeen = now;
    all_.lastFlowAt = now;
    ++all_.seen;
    record.token = all_.next++;
    Count& count = counts_[flow.ownerUser];
    count.lastFlowAt = now;
    ++count.seen;
    const auto held = held_.try_emplace(flow.ownerUser).first;
    held->second.push_back(Entry{std::move(record), count.next++});
    resized(flow.ownerUser, held->second.size() - 1, held->second.size());
    ++size_;
    if (held->second.size() > capacityPerUser) dropOldest(held);
    if (size_ > capacity) {
        // The owner holding the most gives way, so each keeps at least an even share; a user whose
        // program reads its flows gives way only when every owner is such a user.
        auto fullest = bySize_.rbegin();
        while (fullest != bySize_.rend() && readUsers_.contains(fullest->second)) ++fullest;
        dropOldest(held_.find(fullest == bySize_.rend() ? bySize_.rbegin()->second : fullest->second));
    }
}

void FlowRing::resized(const Owner& owner, std::size_t before, std::size_t now) {
    // The node is moved, not made again: this runs for every record.
    auto node = before > 0 ? bySize_.extract({before, owner}) : decltype(bySize_)::node_type{};
    if (now == 0) return;
    if (node.empty()) {
        bySize_.insert({now, owner});
        return;
    }
    node.value().first = now;
    bySize_.insert(std::move(node));
}

void FlowRing::dropOldest(std::map<Owner, Entries>::iterator held) {
    held->second.pop_front();
    --size_;
    resized(held->first, held->second.size() + 1, held->second.size());
    if (held->second.empty()) held_.erase(held);
}

void FlowRing::lost(std::uint64_t count) {
    std::lock_guard lock(lock_);
    all_.next += static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t FlowRing::missedBetween(std::int64_t asked, std::int64_t answered, std::size_t given) {
    // Every token of one count between the two was recorded: those not given were discarded.
    if (asked <= 0 || answered <= asked) return 0;
    return std::max<std::int64_t>(0, answered - asked - static_cast<std::int64_t>(given));
}

NetFilterReply::Flows FlowRing::since(std::int64_t token, const FlowReader& reader) const {
    std::lock_guard lock(lock_);
    NetFilterReply::Flows reply;
    std::int64_t newest = 0;
    if (reader.onlyUser) {
        readUsers_.insert(reader.onlyUser);
        if (const auto count = counts_.find(reader.onlyUser); count != counts_.end()) newest = count->second.newest();
        if (const auto found = held_.find(reader.onlyUser); found != held_.end()) {
            const auto& entries = found->second;
            // Own tokens rise by one along the list (never empty): skip to the first newer one.
            const auto skip = std::clamp<std::int64_t>(token - entries.front().ownToken + 1, 0,
                                                       static_cast<std::int64_t>(entries.size()));
            for (auto entry = entries.begin() + skip; entry != entries.end(); ++entry) {
                reply.flows.push_back(entry->record);
                reply.flows.back().token = entry->ownToken;
            }
        }
    } else {
        newest = all_.newest();
        for (const auto& [owner, entries] : held_) {
            const auto first =
                std::ranges::upper_bound(entries, token, {}, [](const Entry& entry) { return entry.record.token; });
            for (auto entry = first; entry != entries.end(); ++entry) reply.flows.push_back(entry->record);
        }
        std::ranges::sort(reply.flows, {}, &NetFilterReply::Flow::token);
    }
    // A token ahead of the count (one of an earlier filter) is answered as asked.
    reply.token = token < newest ? newest : token;
    reply.missed = missedBetween(token, reply.token, reply.flows.size());
    reply.droppedOlder = reply.missed > 0;
    return reply;
}

NetFilterReply::Status FlowRing::status(const FlowReader& reader) const {
    std::lock_guard lock(lock_);
    const double now = nowSeconds();
    Count none;
    const Count* count = &all_;
    if (reader.onlyUser) {
        const auto found = counts_.find(reader.onlyUser);
        count = found == counts_.end() ? &none : &found->second;
    }
    NetFilterReply::Status status;
    if (count->lastFlowAt) status.secondsSinceLastFlow = now - *count->lastFlowAt;
    status.flowsSeen = count->seen;
    status.startedAt = startedAt_;
    status.canBlock = false;
    return status;
}

std::size_t FlowRing::size() const {
    std::lock_guard lock(lock_);
    return size_;
}

}  // namespace pellory::net
