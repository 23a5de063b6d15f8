#pragma once
// Names for the public remote addresses the monitor shows: reverse lookups (getnameinfo) on work
// queues of their own, at most `concurrency` at a time so one slow DNS server holds up only its
// own lookup, the rest waiting in arrival order; answers cached in a bounded ResolverCache;
// private addresses and the configured DNS servers never asked. Main thread only: every name
// found goes to the handler on the main queue, while the resolver lives.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pellory::net {

// The DNS servers of the resolver configuration, read once for the life of the process.
class DNSServers {
public:
    static const DNSServers& shared();
    explicit DNSServers(std::set<std::string> addresses) : addresses_(std::move(addresses)) {}
    const std::set<std::string>& addresses() const { return addresses_; }

private:
    std::set<std::string> addresses_;
};

class HostResolver {
public:
    static constexpr int concurrency = 4;

    using Handler = std::function<void(const std::string& address, const std::string& name)>;
    // Runs on a work queue.
    using Lookup = std::function<std::optional<std::string>(const std::string& address)>;

    // The lookup and the DNS servers are the system's unless given.
    explicit HostResolver(Handler onResolved, Lookup lookup = {},
                          std::optional<std::set<std::string>> dnsServers = std::nullopt);
    // Lookups still running finish on their queues; their names are not handed over.
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // Queues the addresses that need a lookup and starts lookups up to the limit; never waits.
    void resolve(const std::vector<std::string>& addresses);
    // The cached name, else the address itself; never blocks on a lookup.
    std::string label(const std::string& address);

    // The blocking lookup itself: a name without its trailing dot, or none.
    static std::optional<std::string> reverseLookup(const std::string& address);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellory::net
