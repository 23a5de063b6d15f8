// The network filter's two sources side by side. Seen: the share of short-lived flows each records
// with the program that made them (1,000 loopback TCP connections of under a millisecond, 1,000
// UDP datagrams from one unconnected socket to distinct ports, 100 connections from processes that
// exit at once). Connect: the time of one loopback connect and close, with the hook attached and
// without. Needs root for the hook; the sampler's figures need nothing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "PlatformKit/net/ConnectionHook.h"
#include "netfilter/FilterProvider.h"

namespace {

using namespace pellory;

struct Listener {
    int descriptor = -1;
    std::uint16_t port = 0;
    Listener() {
        descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(descriptor, 4096);
        socklen_t length = sizeof address;
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(descriptor); }
    // One connection opened, accepted and closed.
    void connectOnce() const {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const int server = accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
        close(client);
        if (server >= 0) close(server);
    }
};

enum class Scenario { shortTCP, udpPorts, exitingProcesses };

// The share of the scenario's flows the provider recorded with their own process.
double seenShare(Scenario scenario, bool hook) {
    auto ring = std::make_shared<net::FlowRing>();
    net::FilterProvider provider({.ring = ring, .tryHook = hook});
    provider.startFilter();
    if (hook && provider.source() != net::FilterProvider::Source::hook) return -1;
    const std::int32_t self = getpid();
    std::size_t expected = 0;
    std::set<std::int32_t> children;
    Listener listener;
    if (scenario == Scenario::shortTCP) {
        expected = 1000;
        for (std::size_t i = 0; i < expected; ++i) listener.connectOnce();
    } else if (scenario == Scenario::udpPorts) {
        expected = 1000;
        const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (std::size_t i = 0; i < expected; ++i) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<std::uint16_t>(30000 + i));
            sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        close(sender);
    } else {
        expected = 100;
        for (std::size_t i = 0; i < expected; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                listener.connectOnce();
                _exit(0);
            }
            children.insert(child);
            waitpid(child, nullptr, 0);
        }
    }
    // Three sampler intervals and more for what is in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    provider.stopFilter();
    std::size_t seen = 0;
    for (const auto& flow : ring->since(0).flows) {
        switch (scenario) {
        case Scenario::shortTCP: seen += flow.pid == self && flow.remotePort == listener.port; break;
        case Scenario::udpPorts:
            seen += flow.pid == self && flow.isUDP && flow.remotePort >= 30000 && flow.remotePort < 31000;
            break;
        case Scenario::exitingProcesses:
            // Gone before they could be read: the short name the kernel gave is what names them.
            seen += children.contains(flow.pid) && flow.remotePort == listener.port && !flow.processName.empty();
            break;
        }
    }
    return static_cast<double>(seen) / static_cast<double>(expected);
}

void ConnectionHook_seen(benchmark::State& state) {
    const auto scenario = static_cast<Scenario>(state.range(0));
    const bool hook = state.range(1) != 0;
    double share = 0;
    for (auto _ : state) share = seenShare(scenario, hook);
    if (share < 0) {
        state.SkipWithError("The connection hook could not load here (it needs root).");
        return;
    }
    state.counters["seen%"] = share * 100;
}
BENCHMARK(ConnectionHook_seen)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"scenario", "hook"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void ConnectionHook_connect(benchmark::State& state) {
    std::unique_ptr<platform::net::ConnectionHook> hook;
    std::atomic<std::uint64_t> events = 0;
    if (state.range(0) != 0) {
        auto attached = platform::net::ConnectionHook::attach();
        if (!attached) {
            state.SkipWithError(attached.error().c_str());
            return;
        }
        hook = std::move(*attached);
        hook->start([&events](const platform::net::ConnectionEvent&) { ++events; });
    }
    Listener listener;
    for (auto _ : state) listener.connectOnce();
    if (hook) {
        hook->stop();
        state.counters["events"] = static_cast<double>(events.load());
        state.counters["dropped"] = static_cast<double>(hook->dropped());
    }
}
BENCHMARK(ConnectionHook_connect)->Arg(0)->Arg(1)->ArgName("hook")->Iterations(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
