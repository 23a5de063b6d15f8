#include "netfilter/FilterProvider.h"

#include <mutex>
#include <string>
#include <utility>

#include "PlatformKit/dispatch/Clock.h"
#include "netfilter/ListenerOwners.h"
#include "netfilter/SocketOwners.h"

namespace pellory::net {

using platform::net::KernelSocket;

struct FilterProvider::State {
    Options options;
    platform::SerialQueue* queue = nullptr;

    std::mutex mutex;  // guards running, generation, next and source
    bool running = false;
    Source source = Source::sampler;
    std::uint64_t generation = 0;
    std::shared_ptr<platform::Cancellable> next;

    std::mutex sampling;                                     // one sample at a time; guards known
    std::optional<std::unordered_set<std::uint64_t>> known;  // none before the baseline

    // The hook's thread only: the kernel's count of lost events as last read, and when.
    std::uint64_t lostSoFar = 0;
    std::uint64_t lostInBurst = 0;
    platform::Uptime lossesReadAt{};
    // The hook's thread only.
    ListenerOwners listenerOwners;

    explicit State(Options o) : options(std::move(o)) {}

    void log(const std::string& line) const {
        if (options.log) options.log(line);
    }

    static void tick(const std::weak_ptr<State>& weak, std::uint64_t generation) {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            if (!state->running || state->generation != generation) return;
            state->next = state->queue->asyncAfter(platform::seconds(state->options.interval),
                                                   [weak, generation] { tick(weak, generation); });
        }
        state->sample();
    }

    // Events the kernel's ring had no room for go to the ring as a gap, read at most once a second
    // (a lookup in the kernel) and logged once per burst, when an event comes after none were lost.
    void countLosses(const platform::net::ConnectionHook& hook) {
        const auto now = platform::clock()->uptime();
        if (now - lossesReadAt < platform::seconds(1)) return;
        lossesReadAt = now;
        const auto total = hook.dropped();
        if (total > lostSoFar) {
            options.ring->lost(total - lostSoFar);
            lostInBurst += total - lostSoFar;
            lostSoFar = total;
        } else if (lostInBurst > 0) {
            log("the kernel's ring was full: " + std::to_string(std::exchange(lostInBurst, 0)) +
                " connections were not seen");
        }
    }

    // An accepted connection that the kernel could not tie to its acceptor belongs to the owner of
    // the socket listening where it arrived.
    // The port's listen count is read before its listener is looked up, so a listener opened
    // after it is seen next time.
    void recordEvent(const platform::net::ConnectionEvent& event, const platform::net::ConnectionHook& hook) {
        SocketFlow flow = flowOf(event);
        if (event.inbound && event.pid == 0) {
            flow.ownerCommand.reset();
            flow.ownerMark.reset();
            flow.ownerHints.programPath.clear();
            const auto owner =
                listenerOwners.find(event.localAddress, event.localPort, hook.listenerStamp(event.localPort),
                                    hook.listenerProcess(event.localPort));
            flow.ownerPID = owner.pid;
            flow.ownerUser = owner.user;
        }
        // Read before the owner is: a change to it after this is seen at its next connection.
        flow.ownerHints.stamp = hook.processStamp(flow.ownerPID);
        if (flow.ownerMark && flow.ownerHints.stamp) flow.ownerHints.stampWhenConnected = event.processChanges;
        options.ring->record(flow);
    }

    std::size_t sample() {
        std::lock_guard lock(sampling);
        auto sockets = options.sockets();
        // An unreadable table says nothing about which flows are new; the next sample compares
        // with the last one that was read.
        if (!sockets) return 0;
        std::unordered_set<std::uint64_t> current;
        current.reserve(sockets->size());
        std::vector<const KernelSocket*> fresh;
        std::set<std::uint64_t> freshInodes;
        for (const auto& socket : *sockets) {
            if (socket.inode == 0 || !current.insert(socket.inode).second) continue;
            if (known && !known->contains(socket.inode)) {
                fresh.push_back(&socket);
                freshInodes.insert(socket.inode);
            }
        }
        known = std::move(current);
        if (fresh.empty()) return 0;
        const auto owners = options.owners(freshInodes);
        for (const KernelSocket* socket : fresh) {
            const auto owner = owners.find(socket->inode);
            options.ring->record(flowOf(*socket, owner == owners.end() ? 0 : owner->second));
        }
        return fresh.size();
    }
};

FilterProvider::FilterProvider(Options options)
    : state_(std::make_shared<State>(std::move(options))),
      queue_("com.veskor.pellory.netfilter.provider", platform::Qos::utility) {
    auto& o = state_->options;
    if (!o.ring) o.ring = std::make_shared<FlowRing>();
    if (!(o.interval > 0)) o.interval = defaultInterval;
    if (!o.sockets) o.sockets = liveSockets;
    if (!o.owners)
        o.owners = [search = std::make_shared<SocketOwners>()](const std::set<std::uint64_t>& inodes) {
            return search->find(inodes);
        };
    state_->queue = &queue_;
}

FilterProvider::~FilterProvider() { stopFilter(); }

std::string_view FilterProvider::sourceName(Source source) { return source == Source::hook ? "hook" : "sampler"; }

void FilterProvider::startFilter() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running) return;
        state_->running = true;
        generation = ++state_->generation;
    }
    state_->log("filter starting");
    if (state_->options.tryHook) {
        auto hook = platform::net::ConnectionHook::attach();
        if (hook) {
            hook_ = std::move(*hook);
            {
                std::lock_guard lock(state_->mutex);
                state_->source = Source::hook;
            }
            state_->lostSoFar = 0;
            state_->lostInBurst = 0;
            // Recorded on the hook's thread at once: the owner is read while it still runs. The
            // hook outlives its thread.
            hook_->start(
                [weak = std::weak_ptr<State>(state_), hook = hook_.get()](const platform::net::ConnectionEvent& event) {
                    if (auto state = weak.lock()) {
                        state->recordEvent(event, *hook);
                        state->countLosses(*hook);
                    }
                });
            std::string programs;
            for (const auto id : hook_->programIDs()) programs += (programs.empty() ? "" : " ") + std::to_string(id);
            state_->log("source: hook — every connection is seen as it is made, through eBPF programs on " +
                        hook_->cgroup().string() +
                        (hook_->acceptTraced() ? " and the accept path"
                                               : ", accepted ones at the end of their handshake with the "
                                                 "listening socket's owner") +
                        " (programs " + programs + ")");
            return;
        }
        state_->log("source: sampler — " + hook.error() +
                    " The socket table is sampled every quarter second instead, so connections shorter than "
                    "that can be missed.");
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->source = Source::sampler;
    }
    {
        // Connections already open are the baseline, not new flows.
        std::lock_guard lock(state_->sampling);
        state_->known.reset();
    }
    state_->sample();
    std::lock_guard lock(state_->mutex);
    if (!state_->running || state_->generation != generation) return;
    std::weak_ptr<State> weak = state_;
    state_->next = queue_.asyncAfter(platform::seconds(state_->options.interval),
                                     [weak, generation] { State::tick(weak, generation); });
}

void FilterProvider::stopFilter() {
    std::shared_ptr<platform::Cancellable> next;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->running) return;
        state_->running = false;
        ++state_->generation;
        next = std::move(state_->next);
    }
    if (next) next->cancel();
    // Detaches the programs; the thread's last records are in the ring before it ends.
    hook_.reset();
    state_->log("filter stopping");
}

FilterProvider::Source FilterProvider::source() const {
    std::lock_guard lock(state_->mutex);
    return state_->source;
}

bool FilterProvider::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

std::size_t FilterProvider::sample() { return state_->sample(); }

void FilterProvider::waitUntilIdle() {
    queue_.sync([] {});
}

std::optional<std::vector<KernelSocket>> FilterProvider::liveSockets() {
    const platform::net::KernelSocketKinds kinds{true, false, true};
    if (auto sockets = platform::net::diagSockets(kinds)) return sockets;
    return platform::net::procNetSockets(kinds);
}

SocketFlow FilterProvider::flowOf(const KernelSocket& socket, std::int32_t owner) {
    SocketFlow flow;
    flow.ownerPID = owner;
    flow.local = FlowEndpoint{socket.localAddress, socket.localPort};
    // A connected socket always has its peer; an empty one is no endpoint.
    if (!socket.remoteAddress.empty()) flow.remote = FlowEndpoint{socket.remoteAddress, socket.remotePort};
    flow.protocol = socket.kind == KernelSocket::Kind::udpConnected ? 17 : 6;
    flow.ownerUser = socket.uid;
    return flow;
}

SocketFlow FilterProvider::flowOf(const platform::net::ConnectionEvent& event) {
    SocketFlow flow;
    flow.ownerPID = event.pid;
    if (!event.localAddress.empty()) flow.local = FlowEndpoint{event.localAddress, event.localPort};
    flow.remote = FlowEndpoint{event.remoteAddress, event.remotePort};
    flow.protocol = event.protocol;
    flow.ownerUser = event.uid;
    if (!event.command.empty()) flow.ownerCommand = event.command;
    flow.ownerMark = event.process;
    flow.ownerHints.programPath = event.programPath;
    return flow;
}

}  // namespace pellory::net
