#pragma once
// Sees every new connection on the machine and records it in the flow ring, from one of two
// sources. The hook (platform::net::ConnectionHook, eBPF) hands over each connection as it is
// made, with the process that made it; the owner's identity is read from /proc as soon as the
// hook wakes (at once for a process of a program file it has not seen lately, so it still exists),
// and kept under the kernel's mark of the process, which names its later connections even once it
// has ended; one gone before it could be read is named by the program file its mark names when
// that file was read before or the kernel read its path as the process connected, else only by
// the event's short name, which the program shows as no more than what the process called itself.
// Where the hook cannot load (no BPF privilege, no cgroup v2, an old
// kernel) the provider samples the kernel's socket table (sock_diag, every socket of every user)
// every quarter second instead: a socket whose inode was not there at the previous sample is a new
// flow, owned by the process that holds its descriptor, and a connection that opens and closes
// between two samples is not seen.
// The first sample is the baseline: connections already open then are not new. Neither blocks
// anything.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/net/ConnectionHook.h"
#include "PlatformKit/net/KernelSockets.h"
#include "netfilter/FlowRing.h"

namespace pellory::net {

class FilterProvider {
public:
    static constexpr double defaultInterval = 0.25;
    enum class Source { hook, sampler };
    // "hook" or "sampler", as the hello and the log name them.
    static std::string_view sourceName(Source source);

    // Established TCP and connected UDP sockets, system-wide; none when the table cannot be read.
    using Sockets = std::function<std::optional<std::vector<platform::net::KernelSocket>>()>;
    // The process holding each of the given socket inodes, for those a holder was found for.
    using Owners = std::function<std::unordered_map<std::uint64_t, std::int32_t>(const std::set<std::uint64_t>&)>;

    struct Options {
        std::shared_ptr<FlowRing> ring;
        double interval = defaultInterval;
        Sockets sockets;  // the live table unless given
        Owners owners;    // the live /proc unless given (SocketOwners)
        std::function<void(const std::string&)> log;
        // Whether to try the kernel hook before sampling; the program does, the unit tests drive
        // the sampler.
        bool tryHook = false;
    };

    explicit FilterProvider(Options options);
    // Stops sampling.
    ~FilterProvider();
    FilterProvider(const FilterProvider&) = delete;
    FilterProvider& operator=(const FilterProvider&) = delete;

    // Attaches the hook when it may and it loads; else takes the baseline on the calling thread,
    // then samples every interval on its own queue. A running provider stays as it is.
    void startFilter();
    // What the running provider reads, or read last.
    Source source() const;
    void stopFilter();
    bool isRunning() const;

    // One sample on the calling thread: records the flows that are new since the previous one.
    // Returns how many were recorded.
    std::size_t sample();
    // Returns once every sample queued so far has run.
    void waitUntilIdle();

    static std::optional<std::vector<platform::net::KernelSocket>> liveSockets();
    static SocketFlow flowOf(const platform::net::KernelSocket& socket, std::int32_t owner);
    static SocketFlow flowOf(const platform::net::ConnectionEvent& event);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<platform::net::ConnectionHook> hook_;  // only startFilter and stopFilter touch it
    platform::SerialQueue queue_;
};

}  // namespace pellory::net
