#include "NetKit/HostResolver.h"

#include <array>
#include <chrono>
#include <deque>
#include <utility>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/net/AddressText.h"
#include "PlatformKit/net/ResolverConfiguration.h"
#include "netshared/Connection.h"
#include "netshared/ResolverCache.h"

namespace pellory::net {

namespace {
double resolverNowSeconds() {
    return std::chrono::duration<double>(platform::clock()->now().time_since_epoch()).count();
}
}  // namespace

const DNSServers& DNSServers::shared() {
    static const DNSServers servers = [] {
        auto list = platform::net::configuredDNSServers();
        return DNSServers(std::set<std::string>(list.begin(), list.end()));
    }();
    return servers;
}

struct HostResolver::State {
    Handler onResolved;
    Lookup lookup;
    std::optional<std::set<std::string>> dnsServers;

    ResolverCache cache;
    std::set<std::string> inFlight;
    std::deque<std::string> waiting;
    // One lookup at a time on each: a lookup that hangs holds only its own lane.
    std::array<std::unique_ptr<platform::Answers>, concurrency> lanes;

    State() {
        for (std::size_t i = 0; i < lanes.size(); ++i)
            lanes[i] = std::make_unique<platform::Answers>("com.veskor.pellory.network.names." + std::to_string(i + 1),
                                                           platform::Qos::utility);
    }

    const std::set<std::string>& servers() { return dnsServers ? *dnsServers : DNSServers::shared().addresses(); }

    void startWaiting() {
        for (auto& lane : lanes) {
            if (waiting.empty()) return;
            if (lane->isBusy()) continue;
            auto address = std::move(waiting.front());
            waiting.pop_front();
            lane->ask([lookup = lookup, address] { return lookup(address); },
                      [this, address](std::optional<std::string> name) { answered(address, std::move(name)); });
        }
    }

    void answered(const std::string& address, std::optional<std::string> name) {
        cache.store(name, address, resolverNowSeconds());
        inFlight.erase(address);
        startWaiting();
        // Last: the handler may end the resolver.
        if (name) onResolved(address, *name);
    }
};

HostResolver::HostResolver(Handler onResolved, Lookup lookup, std::optional<std::set<std::string>> dnsServers)
    : state_(std::make_unique<State>()) {
    state_->onResolved = std::move(onResolved);
    state_->lookup = lookup ? std::move(lookup) : Lookup(&HostResolver::reverseLookup);
    state_->dnsServers = std::move(dnsServers);
}

HostResolver::~HostResolver() = default;

void HostResolver::resolve(const std::vector<std::string>& addresses) {
    const double now = resolverNowSeconds();
    const auto& servers = state_->servers();
    for (const auto& address : addresses) {
        if (address.empty() || Endpoint::isPrivate(address)) continue;
        if (state_->cache.lookup(address, now)) continue;
        if (state_->inFlight.contains(address)) continue;
        if (servers.contains(address)) {
            state_->cache.store(std::nullopt, address, now);
            continue;
        }
        state_->inFlight.insert(address);
        state_->waiting.push_back(address);
    }
    state_->startWaiting();
}

std::string HostResolver::label(const std::string& address) {
    return state_->cache.label(address, resolverNowSeconds());
}

std::optional<std::string> HostResolver::reverseLookup(const std::string& address) {
    return platform::net::reverseLookup(address);
}

}  // namespace pellory::net
