#include "fanhelper/FanHelperService.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/ipc/MessageServer.h"

namespace pellory {

namespace {
// Long enough for the server's thread to write a reply already handed to it.
constexpr double replyGrace = 0.5;
}  // namespace

struct FanHelperService::State : std::enable_shared_from_this<State> {
    Options options;
    FanHelperEngine engine;
    std::unique_ptr<platform::MessageServer> server;
    std::shared_ptr<platform::Cancellable> tickTimer;
    std::shared_ptr<platform::Cancellable> idleTimer;
    std::shared_ptr<platform::Cancellable> leaveTimer;
    std::shared_ptr<platform::Cancellable> takeTimer;
    std::optional<double> takeScheduled;  // when the take timer was set to fire
    double tickScheduled = 0;             // the interval the tick timer was set for
    std::vector<platform::ScopedConnection> sessionConnections;
    bool leaving = false;  // asked to make way; the last reply is on its way out
    std::optional<double> lastTick;
    bool exiting = false;
    // The clients that hold a boost, for the server's thread: they are never dropped as idle.
    std::mutex holdersMutex;
    std::set<platform::MessageServer::ClientID> holders;

    void noteHolder(platform::MessageServer::ClientID client) {
        const bool holds = engine.hasRequest(client);
        std::lock_guard lock(holdersMutex);
        if (holds)
            holders.insert(client);
        else
            holders.erase(client);
    }

    explicit State(Options opts) : options(std::move(opts)), engine(engineOptions(options)) {}

    static FanHelperEngine::Options engineOptions(const Options& options) {
        auto engine = options.engine;
        if (!engine.log) engine.log = options.log;
        return engine;
    }

    static FanHelperMoment now() {
        const auto clock = platform::clock();
        return {std::chrono::duration<double>(clock->uptime()).count(), clock->now()};
    }

    void log(const std::string& line) const {
        if (options.log) options.log(line);
    }

    // Keeps exactly the timers the state calls for: the tick while fans are held, the idle
    // deadline while nothing is held and no client is connected.
    void schedule() {
        if (exiting) return;
        if (options.onProgress) options.onProgress(engine.isHolding());
        // A boost that waits for the fans to be free, or for the wake to settle.
        const auto due = engine.takeoverDueAt();
        if (takeTimer && takeScheduled != due) {
            takeTimer->cancel();
            takeTimer.reset();
        }
        if (due && !takeTimer) {
            takeScheduled = due;
            takeTimer = after(std::max(0.0, *due - now().at), [](State& state) { state.take(); });
        }
        if (engine.isHolding()) {
            // A failed hand-back is retried sooner than the tick.
            if (tickTimer && tickScheduled != engine.tickInterval()) {
                tickTimer->cancel();
                tickTimer.reset();
            }
            if (!tickTimer) {
                if (!lastTick) lastTick = now().at;
                tickScheduled = engine.tickInterval();
                tickTimer = after(tickScheduled, [](State& state) { state.tick(); });
            }
        } else {
            if (tickTimer) tickTimer->cancel();
            tickTimer.reset();
            lastTick.reset();
        }
        const bool idle = !engine.isHolding() && engine.clientCount() == 0 && !due;
        if (idle && !idleTimer) {
            idleTimer = after(options.idleExitAfter, [](State& state) {
                state.idleTimer.reset();
                // A client that connected but has not asked yet keeps the helper; its leaving
                // schedules the deadline again.
                if (state.server && state.server->clientCount() > 0) return;
                state.log("No client and no boost for a while; the fan helper exits.");
                state.exit();
            });
        } else if (!idle && idleTimer) {
            idleTimer->cancel();
            idleTimer.reset();
        }
    }

    std::shared_ptr<platform::Cancellable> after(double seconds, void (*action)(State&)) {
        std::weak_ptr<State> weak = weak_from_this();
        return platform::mainQueue().asyncAfter(platform::seconds(seconds), [weak, action] {
            if (auto state = weak.lock()) action(*state);
        });
    }

    void tick() {
        tickTimer.reset();
        const auto moment = now();
        engine.tick(moment);
        if (options.afterTick) options.afterTick(moment.at - lastTick.value_or(moment.at));
        lastTick = moment.at;
        if (!engine.isHolding()) log("The fan helper handed the fans back.");
        schedule();
    }

    void take() {
        takeTimer.reset();
        takeScheduled.reset();
        if (engine.resume(now()))
            log("The fan helper holds the fans.");
        else if (!engine.takeoverDueAt())
            log("The fan helper did not take the fans for the boost that waited for them.");
        schedule();
    }

    void willSleep() {
        if (exiting) return;
        const bool held = engine.isHolding();
        // The machine waits while a failed hand-back is tried again; the wait is progress.
        engine.willSleep(now(), [this](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            if (options.onProgress) options.onProgress(engine.isHolding());
            return now();
        });
        if (held && !engine.isHolding()) log("The machine is going to sleep; the fan helper handed the fans back.");
        schedule();
    }

    void didWake() {
        if (exiting) return;
        engine.didWake(now());
        schedule();
    }

    void exit() {
        if (exiting) return;
        handBack();
        exiting = true;
        if (tickTimer) tickTimer->cancel();
        if (idleTimer) idleTimer->cancel();
        if (leaveTimer) leaveTimer->cancel();
        if (takeTimer) takeTimer->cancel();
        sessionConnections.clear();
        if (options.onExit) options.onExit();
    }

    void handBack() {
        if (!engine.isHolding()) return;
        engine.handBackAll(now());
        if (!engine.isHolding()) log("The fan helper handed the fans back.");
    }
};

std::expected<std::unique_ptr<FanHelperService>, std::string> FanHelperService::start(Options options) {
    auto state = std::make_shared<State>(std::move(options));
    std::weak_ptr<State> weak = state;
    auto onMain = [weak](std::function<void(State&)> work) {
        platform::mainQueue().async([weak, work = std::move(work)] {
            if (auto locked = weak.lock()) work(*locked);
        });
    };

    platform::MessageServer::Options server;
    server.folder = state->options.folder;
    server.socketName = state->options.socketName;
    server.listeningSocket = state->options.listeningSocket;
    server.checkClient = state->options.checkClient;
    server.testingFolderOwner = state->options.testingFolderOwner;
    server.maximumClients = state->options.maximumClients;
    server.maximumClientsPerUser = state->options.maximumClientsPerUser;
    server.connectionsPerUserPerSecond = connectionsPerUserPerSecond;
    server.closedAtOncePerTenth = closedAtOncePerTenth;
    server.hasOwnSeats = [owner = state->options.installOwner,
                          people = std::make_shared<platform::LocalGraphicalSessions>(state->options.runFolder)](
                             uid_t uid, std::span<const gid_t>) { return uid == 0 || uid == owner || people->has(uid); };
    server.testingUserOf = state->options.testingUserOf;
    server.idleDeadline = state->options.idleClientDeadline;
    server.keepIdle = [weak](platform::MessageServer::ClientID client) {
        auto locked = weak.lock();
        if (!locked) return false;
        std::lock_guard lock(locked->holdersMutex);
        return locked->holders.contains(client);
    };
    server.label = "fanhelper.server";
    server.onRequest = [onMain](platform::MessageServer::ClientID client, const platform::PeerProcess& peer,
                                std::string request, platform::MessageServer::Reply reply) {
        onMain([client, uid = peer.uid, request = std::move(request), reply = std::move(reply)](State& state) {
            if (state.exiting || state.leaving) return;
            state.engine.clientConnected(client, State::now());
            bool exitRequested = false;
            // Any user may connect; only root or the install's owner may switch the helper off.
            const bool mayExit = uid == 0 || (state.options.installOwner && uid == *state.options.installOwner);
            const auto answer = state.engine.handle(client, request, State::now(), exitRequested, mayExit);
            state.noteHolder(client);
            if (state.engine.isHolding()) state.log("The fan helper holds the fans.");
            reply(answer);
            state.schedule();
            if (exitRequested && !state.leaving) {
                state.log("The fan helper exits to make way for an update.");
                // The reply goes out on the server's thread; stopping the server at once would drop it.
                state.leaving = true;
                state.leaveTimer = state.after(replyGrace, [](State& s) { s.exit(); });
            }
        });
    };
    server.onClientGone = [onMain](platform::MessageServer::ClientID client) {
        onMain([client](State& state) {
            const bool held = state.engine.isHolding();
            state.engine.clientGone(client, State::now());
            state.noteHolder(client);
            if (held && !state.engine.isHolding()) state.log("The fan helper handed the fans back.");
            state.schedule();
        });
    };
    server.onRefusal = [onMain](const std::string& why) { onMain([why](State& state) { state.log(why); }); };

    // The fans an earlier run left go back before anyone is served.
    state->engine.recover(State::now());
    auto started = platform::MessageServer::start(std::move(server));
    if (!started) {
        state->handBack();
        return std::unexpected(started.error());
    }
    state->server = std::move(*started);
    if (auto events = state->options.sessionEvents) {
        state->sessionConnections.push_back(events->observeWillSleep([weak] {
            if (auto locked = weak.lock()) locked->willSleep();
        }));
        state->sessionConnections.push_back(events->observeDidWake([weak] {
            if (auto locked = weak.lock()) locked->didWake();
        }));
    }
    onMain([](State& s) { s.schedule(); });
    return std::unique_ptr<FanHelperService>(new FanHelperService(std::move(state)));
}

FanHelperService::FanHelperService(std::shared_ptr<State> state) : state_(std::move(state)) {}

FanHelperService::~FanHelperService() {
    state_->server.reset();
    state_->handBack();
    if (state_->tickTimer) state_->tickTimer->cancel();
    if (state_->idleTimer) state_->idleTimer->cancel();
    if (state_->leaveTimer) state_->leaveTimer->cancel();
    if (state_->takeTimer) state_->takeTimer->cancel();
    state_->sessionConnections.clear();
}

void FanHelperService::handBack() { state_->handBack(); }

const std::filesystem::path& FanHelperService::socketPath() const { return state_->server->socketPath(); }

}  // namespace pellory
