#include "netfilter/FlowRing.h"

#include <chrono>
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
    : lookup_(lookup ? std::move(lookup)
                     : IdentityLookup([reader = std::make_shared<Identity::Reader>()](std::int32_t pid) {
                           return reader->of(pid);
                       })),
      startedAt_(nowSeconds()) {}

void FlowRing::record(const SocketFlow& flow) {
    const double now = nowSeconds();
    auto [localAddress, localPort, localIsIPv6] = endpointFields(flow.local);
    auto [remoteAddress, remotePort, remoteIsIPv6] = endpointFields(flow.remote);
    const Identity::Result owner = lookup_(flow.ownerPID);

    std::lock_guard lock(lock_);
    std::optional<std::string> hostname = flow.remoteHostname;
    if (hostname && !hostname->empty() && hostname->back() == '.') hostname->pop_back();
    NetFilterReply::Flow record;
    record.pid = owner.pid;
    record.processStartedAt = owner.startedAt;
    record.executablePath = owner.path;
    record.processName = owner.name.empty() && flow.ownerCommand ? *flow.ownerCommand : owner.name;
    record.signingIdentifier = owner.signingIdentifier;
    record.teamIdentifier = owner.teamIdentifier;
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
    record.token = nextToken_;
    ++nextToken_;
    ++seen_;
    lastFlowAt_ = now;
    const std::size_t before = entries_.size();
    entries_.push_back(Entry{std::move(record), flow.ownerUser});
    if (before >= capacity) {
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(before - (capacity - 1)));
        droppedSinceRead_ = true;
    }
}

NetFilterReply::Flows FlowRing::since(std::int64_t token, const FlowReader& reader) {
    std::lock_guard lock(lock_);
    NetFilterReply::Flows reply;
    // Tokens rise along the list: skip to the first newer one.
    auto first = entries_.begin();
    if (!entries_.empty() && token >= entries_.front().record.token) {
        const auto offset = token - entries_.front().record.token + 1;
        first = offset >= static_cast<std::int64_t>(entries_.size()) ? entries_.end() : entries_.begin() + offset;
    }
    for (auto entry = first; entry != entries_.end(); ++entry)
        if (reader.sees(entry->user)) reply.flows.push_back(entry->record);
    reply.droppedOlder = std::exchange(droppedSinceRead_, false);
    reply.token = first == entries_.end() ? token : entries_.back().record.token;
    return reply;
}

NetFilterReply::Status FlowRing::status() const {
    std::lock_guard lock(lock_);
    const double now = nowSeconds();
    NetFilterReply::Status status;
    if (lastFlowAt_) status.secondsSinceLastFlow = now - *lastFlowAt_;
    status.flowsSeen = seen_;
    status.startedAt = startedAt_;
    status.canBlock = false;
    return status;
}

std::size_t FlowRing::size() const {
    std::lock_guard lock(lock_);
    return entries_.size();
}

}  // namespace pellory::net
