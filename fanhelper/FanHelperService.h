#pragma once
// The fan helper's socket and timers around its engine. Requests arrive on the server's thread and
// are answered on the main queue, where every engine call runs. A tick runs once a second only
// while fans are held (every half second while a failed hand-back is retried); once no client is
// connected and nothing is held, a single idle deadline is all that is scheduled, and it ends the
// helper. Before the machine sleeps the fans go back; a request that stood over the sleep is
// applied again a few seconds after the wake. A boost asked for while the fans may not yet change
// hands again is taken by a timer once they may.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/ipc/MessageServer.h"
#include "PlatformKit/ipc/PeerCheck.h"
#include "PlatformKit/session/LocalSessions.h"
#include "PlatformKit/session/SessionEvents.h"
#include "fanhelper/FanHelperEngine.h"

namespace pellory {

class FanHelperService {
public:
    struct Options {
        std::filesystem::path folder = "/run/pellory";
        std::string socketName = "fanhelper.sock";
        // The socket systemd listens on at folder/socketName when it starts the helper on demand;
        // the service takes it. None: the helper makes its own.
        std::optional<int> listeningSocket;
        platform::PeerCheck checkClient;
        std::optional<uid_t> testingFolderOwner;
        FanHelperEngine::Options engine;
        double idleExitAfter = FanPolicy::idleExitAfter;
        // Seats users share, and the most one user may hold. Root and the install's owner have
        // seats of their own; once the shared ones are taken, the newest connection of the user
        // holding the most makes way for another user's.
        std::size_t maximumClients = FanPolicy::maxConnections;
        std::size_t maximumClientsPerUser = maximumClientsOfOneUser;
        // A client that asks nothing for this long, and holds no boost, is dropped. The program's
        // own client asks every few seconds while it has anything going, and leaves on its own
        // after a minute of nothing.
        std::chrono::milliseconds idleClientDeadline = std::chrono::minutes(1);
        // Besides root, the one user who may end the helper for an update: its install's owner.
        std::optional<uid_t> installOwner;
        // Where logind records the machine's sessions: a person at its desktop keeps seats of
        // their own too, as the owner of a packaged install is root.
        std::filesystem::path runFolder = "/run";
        // Tests only, which connect as one user: the user each new connection counts as.
        std::function<uid_t(uid_t)> testingUserOf;
        // Sleep and wake; none when the machine's sleep is not watched.
        std::shared_ptr<platform::SessionEvents> sessionEvents;
        // On the main queue after each tick, with the seconds since the previous one.
        std::function<void(double)> afterTick;
        // On the main queue after every step the helper takes, with whether it holds fans: the
        // sign of life a watchdog waits for.
        std::function<void(bool)> onProgress;
        // On the main queue once the helper should end: the fans are already handed back.
        std::function<void()> onExit;
        std::function<void(const std::string&)> log;
    };

    static constexpr std::size_t maximumClientsOfOneUser = 4;
    // Far above what the program needs (one connection at a time), far below a connect loop's pace.
    static constexpr std::size_t connectionsPerUserPerSecond = 50;
    // 500 refused connections a second cost a hundredth of a core; a connect loop gets no more.
    static constexpr std::size_t closedAtOncePerTenth = 50;

    // The error is a complete sentence.
    static std::expected<std::unique_ptr<FanHelperService>, std::string> start(Options options);
    // Hands back whatever is held and stops listening.
    ~FanHelperService();
    FanHelperService(const FanHelperService&) = delete;
    FanHelperService& operator=(const FanHelperService&) = delete;

    // Main queue only: hands the fans back now, for an exit.
    void handBack();
    const std::filesystem::path& socketPath() const;

    struct State;

private:
    explicit FanHelperService(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace pellory
