#include "NetKit/ExtensionFlowSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/process/FreeMemory.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

namespace pellory::net {

using platform::MessageFailure;

namespace {

double nowSeconds() { return std::chrono::duration<double>(platform::clock()->now().time_since_epoch()).count(); }

constexpr std::string_view lostText = "The network filter stopped answering, so connections are no longer seen live.";

// The filter program's digest, read again only when its file changed: the hello is said at every
// reading of the socket table, and hashing the whole program each time would cost more than the
// reading itself.
std::optional<std::string> digestOfFilter(const std::filesystem::path& program) {
    using Key = std::pair<platform::FilePlace, std::filesystem::file_time_type>;
    static std::mutex mutex;
    static std::optional<std::pair<Key, std::optional<std::string>>> kept;
    const auto keyOf = [&]() -> std::optional<Key> {
        std::error_code error;
        const auto changed = std::filesystem::last_write_time(program, error);
        const auto place = platform::placeOfFile(program);
        if (!place || error) return std::nullopt;
        return Key{*place, changed};
    };
    const auto before = keyOf();
    if (!before) return CodeIdentity::cdHash(program);
    {
        std::lock_guard lock(mutex);
        if (kept && kept->first == *before) return kept->second;
    }
    auto digest = CodeIdentity::cdHash(program);
    // Kept only when the same file was there throughout the read.
    if (keyOf() == before) {
        std::lock_guard lock(mutex);
        kept.emplace(*before, digest);
    }
    return digest;
}

}  // namespace

std::string_view ExtensionFlowSource::description(Failure failure) {
    switch (failure) {
    case Failure::noTeam:
        return "This copy of Pellory has no signing team and no network filter of its own install to pin.";
    case Failure::noRequirement: return "The requirement that pins the filter could not be built.";
    case Failure::noFilter:
        return "The network filter program of this copy of Pellory could not be read, so it cannot be pinned.";
    }
    return "The requirement that pins the filter could not be built.";
}

ExtensionFlowSource::Link ExtensionFlowSource::Link::bundled(DiagnosticLog* diagnostics) {
    Link link;
    link.team = CodeIdentity::ownTeamID();
    link.filterDigest =
        digestOfFilter(platform::InstallLayout::current().systemProgram(NetFilterIdentity::executableName));
    // A filter started on another socket (a check of an installed copy beside a running one); the
    // socket's folder and its server are checked as ever.
    if (const auto socket = platform::environmentVariable("PELLORY_NET_FILTER_SOCKET"); socket && !socket->empty())
        link.socketPath = *socket;
    link.diagnostics = diagnostics;
    return link;
}

Flow ExtensionFlowSource::flowOf(const NetFilterReply::Flow& record) {
    Flow flow;
    flow.pid = record.pid;
    flow.processStartedAt = record.processStartedAt;
    flow.name = record.processName;
    flow.executablePath = record.executablePath;
    flow.local = {record.localAddress, static_cast<std::uint16_t>(record.localPort & 0xFFFF), record.isIPv6};
    flow.remote = {record.remoteAddress, static_cast<std::uint16_t>(record.remotePort & 0xFFFF), record.isIPv6};
    flow.state = record.isUDP ? FlowState::datagram : FlowState::established;
    flow.firstSeen = record.firstSeen;
    flow.lastSeen = record.lastSeen;
    return flow;
}

struct ExtensionFlowSource::State {
    const int seconds;
    const Link link;
    platform::SerialQueue* queue = nullptr;

    mutable std::mutex mutex;
    // Written under the mutex; read without it by the main thread, which never waits for a merge.
    std::atomic<bool> running = false;
    std::uint64_t generation = 0;  // a poll of an earlier run does nothing
    std::shared_ptr<platform::Cancellable> next;
    std::shared_ptr<platform::MessageClient> client;
    Transport transport;
    bool greeted = false;   // the hello of this connection was sent
    bool answered = false;  // the filter answered on this connection
    bool dropped = false;   // the connection went away; the next poll opens it again
    std::int64_t token = 0;
    std::atomic<bool> hooked = false;     // the filter's hello said it sees connections as they are made
    std::atomic<bool> everyUser = false;  // the filter's hello said this client is given every user's flows
    // The run and the reach the token counts in: a reconnect to the same keeps its place.
    std::optional<std::pair<double, bool>> tokenCounts;
    std::atomic<std::int64_t> missed = 0;  // records the filter discarded before this run read them
    std::int64_t burst = 0;                // of those, the ones of polls in a row that missed some
    std::unordered_map<FlowKey, Flow> known;
    Handler handler;
    FailureHandler failureHandler;

    State(int s, Link l) : seconds(s), link(std::move(l)) {}

    void note(std::string_view message) const {
        if (link.diagnostics) link.diagnostics->note("netfilter", message);
    }

    static void tick(const std::weak_ptr<State>& weak, std::uint64_t generation) {
        auto state = weak.lock();
        if (!state) return;
        Transport call;
        bool hello = false;
        {
            std::lock_guard lock(state->mutex);
            if (!state->running || state->generation != generation) return;
            state->next = state->queue->asyncAfter(std::chrono::seconds(state->seconds),
                                                   [weak, generation] { tick(weak, generation); });
            call = state->transport;
            hello = !std::exchange(state->greeted, true);
        }
        if (hello) {
            auto reply = call(encode(NetFilterRequest{NetFilterCall::hello, 0}));
            if (!reply) return state->failed(generation, reply.error());
            state->greet(generation, *reply);
        }
        std::int64_t token = 0;
        {
            // Read after the hello, which may have started the count again.
            std::lock_guard lock(state->mutex);
            token = state->token;
        }
        auto reply = call(encode(NetFilterRequest{NetFilterCall::flowsSinceToken, token}));
        if (!reply) return state->failed(generation, reply.error());
        state->reached(generation);
        // An unreadable reply is dropped whole; the next poll asks with the same token.
        if (auto flows = NetFilterReply::decode<NetFilterReply::Flows>(*reply)) state->merge(generation, *flows);
    }

    void reached(std::uint64_t run) {
        std::lock_guard lock(mutex);
        if (generation != run) return;
        answered = true;
        dropped = false;
    }

    void greet(std::uint64_t run, const std::string& reply) {
        reached(run);
        const auto hello = NetFilterReply::decode<NetFilterReply::Hello>(reply);
        if (!hello) {
            Log::core().error("Network filter: hello was not understood");
            std::lock_guard lock(mutex);
            if (generation == run) restartCount();
            return;
        }
        // A filter that does not say whose flows it gives is taken to give only this user's.
        const bool all = hello->reach == NetFilterReply::Hello::everyUser;
        {
            std::lock_guard lock(mutex);
            if (generation != run) return;
            hooked = hello->source == "hook";
            if (everyUser != all) known.clear();  // nothing seen under another reach stays shown
            everyUser = all;
            // A token is a place in one run's count for one reach; anything else starts again.
            const auto counts = hello->startedAt ? std::optional(std::pair(*hello->startedAt, all)) : std::nullopt;
            if (!counts || counts != tokenCounts) restartCount();
            tokenCounts = counts;
        }
        note("connected to " + hello->shortVersion + " (" + hello->build + "), protocol " +
             std::to_string(hello->protocolVersion) + ", source " + hello->source.value_or("unnamed") + ", reach " +
             hello->reach.value_or("unnamed"));
    }

    void restartCount() {
        token = 0;
        tokenCounts.reset();
    }

    // Once per burst of polls that missed records, when it ends, so a flood does not flood the log.
    void endBurst() {
        if (burst == 0) return;
        const auto count = std::exchange(burst, 0);
        Log::core().notice("Network filter: {public} connections were discarded before they were read", count);
        note("the filter discarded " + std::to_string(count) + " connections before they were read");
    }

    void merge(std::uint64_t run, const NetFilterReply::Flows& reply) {
        std::vector<Flow> batch;
        Handler call;
        {
            std::lock_guard lock(mutex);
            if (generation != run) return;
            const double now = nowSeconds();
            if (reply.missed > 0) {
                missed += reply.missed;
                burst += reply.missed;
            } else {
                endBurst();
                // A filter that does not count what it discarded only says that it did.
                if (reply.droppedOlder) note("the filter dropped flows before they were read");
            }
            token = std::max(token, reply.token);
            for (const auto& record : reply.flows) {
                Flow flow = flowOf(record);
                auto [it, inserted] = known.try_emplace(flow.key(), flow);
                if (!inserted) it->second.lastSeen = std::max(it->second.lastSeen, flow.lastSeen);
            }
            std::erase_if(known, [now](const auto& entry) { return now - entry.second.lastSeen >= forgetAfter; });
            forgetBeyondLimit();
            call = handler;
            if (!call) return;
            batch.reserve(known.size());
            for (const auto& [key, flow] : known) batch.push_back(flow);
        }
        call(std::move(batch));
    }

    // Keeps the keptLimit flows seen most recently.
    void forgetBeyondLimit() {
        if (known.size() <= keptLimit) return;
        std::vector<double> seen;
        seen.reserve(known.size());
        for (const auto& [key, flow] : known) seen.push_back(flow.lastSeen);
        const auto cut = seen.begin() + static_cast<std::ptrdiff_t>(known.size() - keptLimit);
        std::nth_element(seen.begin(), cut, seen.end());
        const double oldestKept = *cut;
        // Ties at the cut go in table order until the limit holds.
        auto over = known.size() - keptLimit;
        for (auto it = known.begin(); it != known.end() && over > 0;) {
            if (it->second.lastSeen < oldestKept) {
                it = known.erase(it);
                --over;
            } else {
                ++it;
            }
        }
        for (auto it = known.begin(); it != known.end() && over > 0;) {
            if (it->second.lastSeen == oldestKept) {
                it = known.erase(it);
                --over;
            } else {
                ++it;
            }
        }
    }

    void failed(std::uint64_t run, const MessageFailure& failure) {
        if (failure.kind == MessageFailure::Kind::invalidated || failure.kind == MessageFailure::Kind::cancelled)
            return;  // stopped meanwhile
        std::shared_ptr<platform::Cancellable> pending;
        std::shared_ptr<platform::MessageClient> closing;
        FailureHandler report;
        std::string_view sentence = lostText;
        {
            std::lock_guard lock(mutex);
            if (!running || generation != run) return;
            const bool untrusted = failure.kind == MessageFailure::Kind::refused;
            if (!untrusted && answered && !dropped) {
                // Opened again at the next poll, from the same token unless its hello says the
                // count started again.
                dropped = true;
                greeted = false;
                answered = false;
                Log::core().notice("Network filter: the connection went away");
                return;
            }
            if (untrusted) sentence = untrustedText;
            running = false;
            ++generation;
            std::unordered_map<FlowKey, Flow>().swap(known);
            restartCount();
            endBurst();
            pending = std::move(next);
            closing = std::move(client);
            transport = {};
            report = failureHandler;
        }
        Log::core().error("Network filter: {public}", failure.description);
        note(std::string(sentence));
        if (pending) pending->cancel();
        if (closing) closing->invalidate();
        if (report) report(std::string(sentence));
    }
};

ExtensionFlowSource::ExtensionFlowSource(int seconds, Link link)
    : state_(std::make_shared<State>(seconds < 1 ? 1 : seconds, std::move(link))),
      queue_("com.veskor.pellory.netfilter.client", platform::Qos::utility) {
    state_->queue = &queue_;
}

ExtensionFlowSource::~ExtensionFlowSource() { stop(); }

int ExtensionFlowSource::seconds() const { return state_->seconds; }

FlowScope ExtensionFlowSource::scope() const {
    const auto reach = state_->everyUser ? FlowScope::Reach::everyUser : FlowScope::Reach::ownUser;
    return state_->hooked ? FlowScope::systemWideLive(reach) : FlowScope::systemWideSampled(reach);
}

bool ExtensionFlowSource::isRunning() const { return state_->running; }

void ExtensionFlowSource::setOnFlows(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void ExtensionFlowSource::setOnFailure(FailureHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->failureHandler = std::move(handler);
}

std::int64_t ExtensionFlowSource::missed() const { return state_->missed; }

std::int64_t ExtensionFlowSource::token() const {
    std::lock_guard lock(state_->mutex);
    return state_->token;
}

namespace {

// The link's way to the filter: its scripted transport, or a client of its socket that serves only
// the pinned filter (null with a scripted transport).
struct PinnedLink {
    ExtensionFlowSource::Transport transport;
    std::shared_ptr<platform::MessageClient> client;
};

std::expected<PinnedLink, std::string> pinnedLink(const ExtensionFlowSource::Link& link) {
    using Failure = ExtensionFlowSource::Failure;
    if (!link.transport && !link.filterDigest)
        return std::unexpected(std::string(ExtensionFlowSource::description(Failure::noFilter)));
    // Without a team (a build from source) the filter's digest and identifier are the pin.
    auto requirement = CodeIdentity::pinRequirement(link.team, link.filterDigest, NetFilterIdentity::bundleIdentifier);
    if (!requirement)
        return std::unexpected(std::string(ExtensionFlowSource::description(
            link.team || link.filterDigest ? Failure::noRequirement : Failure::noTeam)));
    if (link.transport) return PinnedLink{link.transport, nullptr};
    // The digest pins the filter program; its identity record must name our team and the filter.
    const uid_t user = link.filterUser;
    auto check = [user, digest = link.filterDigest,
                  requirement = *requirement](const platform::PeerProcess& peer) -> std::expected<void, std::string> {
        if (auto pinned = PeerChecks::check(peer, user, {digest, std::nullopt}, "the network filter"); !pinned)
            return pinned;
        if (!CodeIdentity::evaluate(requirement, PeerChecks::identify(peer), user))
            return std::unexpected(peer.executable.string() +
                                   " was refused: it does not carry the network filter's signing identity.");
        return {};
    };
    auto client = std::make_shared<platform::MessageClient>(
        platform::MessageClient::Options{link.socketPath, std::move(check), NetFilterIdentity::maximumReplySize});
    return PinnedLink{[client](const std::string& request) {
                          return client->call(request, platform::seconds(ExtensionFlowSource::callDeadline));
                      },
                      client};
}

}  // namespace

bool ExtensionFlowSource::answersHello(const Link& link) {
    auto pinned = pinnedLink(link);
    if (!pinned) return false;
    const auto reply = pinned->transport(encode(NetFilterRequest{NetFilterCall::hello, 0}));
    if (pinned->client) pinned->client->invalidate();
    return reply && NetFilterReply::decode<NetFilterReply::Hello>(*reply).has_value();
}

std::expected<void, std::string> ExtensionFlowSource::start() {
    auto pinned = pinnedLink(state_->link);
    if (!pinned) return std::unexpected(pinned.error());

    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running) return {};
        state_->transport = std::move(pinned->transport);
        state_->client = std::move(pinned->client);
        state_->running = true;
        state_->greeted = false;
        state_->answered = false;
        state_->dropped = false;
        state_->restartCount();
        state_->missed = 0;
        state_->burst = 0;
        state_->known.clear();
        generation = ++state_->generation;
    }
    queue_.async([weak = std::weak_ptr(state_), generation] { State::tick(weak, generation); });
    return {};
}

void ExtensionFlowSource::stop() {
    std::shared_ptr<platform::Cancellable> next;
    std::shared_ptr<platform::MessageClient> client;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->running) return;
        state_->running = false;
        ++state_->generation;
        state_->hooked = false;
        state_->everyUser = false;
        std::unordered_map<FlowKey, Flow>().swap(state_->known);
        state_->restartCount();
        state_->endBurst();
        state_->transport = {};
        next = std::move(state_->next);
        client = std::move(state_->client);
    }
    if (next) next->cancel();
    // A call in flight ends at once.
    if (client) client->invalidate();
    // The table was merged in this queue's worker arena, which only its own thread gives back.
    queue_.async([] { platform::giveBackFreeMemory(); });
}

void ExtensionFlowSource::waitUntilIdle() {
    queue_.sync([] {});
}

}  // namespace pellory::net
