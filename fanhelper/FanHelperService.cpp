#include "fanhelper/FanHelperService.h"

#include <chrono>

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
    bool leaving = false;  // asked to make way; the last reply is on its way out
    std::optional<double> lastTick;
    bool exiting = false;

    explicit State(Options opts) : options(std::move(opts)), engine(options.engine) {}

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
        if (engine.isHolding()) {
            if (!tickTimer) {
                lastTick = now().at;
                tickTimer = after(FanPolicy::tickInterval, [](State& state) { state.tick(); });
            }
        } else if (tickTimer) {
            tickTimer->cancel();
            tickTimer.reset();
        }
        const bool idle = !engine.isHolding() && engine.clientCount() == 0;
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

    void exit() {
        if (exiting) return;
        handBack();
        exiting = true;
        if (tickTimer) tickTimer->cancel();
        if (idleTimer) idleTimer->cancel();
        if (leaveTimer) leaveTimer->cancel();
        if (options.onExit) options.onExit();
    }

    void handBack() {
        if (!engine.isHolding()) return;
        engine.handBackAll(now());
        log("The fan helper handed the fans back.");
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
    server.checkClient = state->options.checkClient;
    server.testingFolderOwner = state->options.testingFolderOwner;
    server.label = "fanhelper.server";
    server.onRequest = [onMain](platform::MessageServer::ClientID client, const platform::PeerProcess&,
                                std::string request, platform::MessageServer::Reply reply) {
        onMain([client, request = std::move(request), reply = std::move(reply)](State& state) {
            if (state.exiting || state.leaving) return;
            state.engine.clientConnected(client);
            bool exitRequested = false;
            const auto answer = state.engine.handle(client, request, State::now(), exitRequested);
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
            if (held && !state.engine.isHolding()) state.log("The fan helper handed the fans back.");
            state.schedule();
        });
    };
    server.onRefusal = [onMain](const std::string& why) { onMain([why](State& state) { state.log(why); }); };

    auto started = platform::MessageServer::start(std::move(server));
    if (!started) return std::unexpected(started.error());
    state->server = std::move(*started);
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
}

void FanHelperService::handBack() { state_->handBack(); }

const std::filesystem::path& FanHelperService::socketPath() const { return state_->server->socketPath(); }

}  // namespace pellory
