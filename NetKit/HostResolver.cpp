#include "NetKit/HostResolver.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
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

struct HostResolver::State : std::enable_shared_from_this<State> {
    Handler onResolved;
    Lookup lookup;
    Executor executor;
    std::optional<std::set<std::string>> dnsServers;

    std::mutex mutex;
    ResolverCache cache;
    std::set<std::string> inFlight;
    std::deque<std::string> waiting;
    int running = 0;

    const std::set<std::string>& servers() { return dnsServers ? *dnsServers : DNSServers::shared().addresses(); }

    // Under the lock: the addresses to start now.
    std::vector<std::string> takeStartable() {
        std::vector<std::string> start;
        while (running < concurrency && !waiting.empty()) {
            start.push_back(std::move(waiting.front()));
            waiting.pop_front();
            ++running;
        }
        return start;
    }

    void launch(std::vector<std::string> addresses) {
        for (auto& address : addresses)
            executor([self = shared_from_this(), address = std::move(address)] { self->perform(address); });
    }

    void perform(const std::string& address) {
        std::optional<std::string> name = lookup(address);
        std::vector<std::string> next;
        {
            std::lock_guard lock(mutex);
            cache.store(name, address, resolverNowSeconds());
            inFlight.erase(address);
            --running;
            next = takeStartable();
        }
        if (name) onResolved(address, *name);
        launch(std::move(next));
    }
};

HostResolver::HostResolver(Handler onResolved, Lookup lookup, Executor executor,
                           std::optional<std::set<std::string>> dnsServers)
    : state_(std::make_shared<State>()) {
    state_->onResolved = std::move(onResolved);
    state_->lookup = lookup ? std::move(lookup) : Lookup(&HostResolver::reverseLookup);
    state_->executor = executor ? std::move(executor) : Executor([](std::function<void()> task) {
        platform::GlobalQueue::shared(platform::Qos::utility).async(std::move(task));
    });
    state_->dnsServers = std::move(dnsServers);
}

void HostResolver::resolve(const std::vector<std::string>& addresses) {
    const double now = resolverNowSeconds();
    const auto& servers = state_->servers();
    std::vector<std::string> start;
    {
        std::lock_guard lock(state_->mutex);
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
        start = state_->takeStartable();
    }
    state_->launch(std::move(start));
}

std::string HostResolver::label(const std::string& address) {
    std::lock_guard lock(state_->mutex);
    return state_->cache.label(address, resolverNowSeconds());
}

std::optional<std::string> HostResolver::reverseLookup(const std::string& address) {
    return platform::net::reverseLookup(address);
}

}  // namespace pellory::net
