#pragma once
// The program's model of the network monitor. While anyone watches it runs one flow source (the
// filter program's when it is preferred, else the socket table, to which it falls back when the
// filter's source cannot start or stops delivering), feeds every batch to the alert engine,
// keeps the newest alerts, groups the connections per program for display and names public
// addresses through the host resolver. A reading is grouped on the source's own queue; the main
// thread takes each reading's rows whole and learns from one connection per program and host, so
// its share follows the programs and hosts shown, not the connections the machine makes. What
// follows a reading (names resolved, origins answered) is shown at most four times a second.
// The seen store is saved at most every 30 seconds while
// batches arrive, and at once when watching stops or the program quits. When watching stops it
// lets go of the connections, names and origins it held, and then has the allocator give the
// freed pages back, off the main thread. Main thread only.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "NetKit/HostResolver.h"
#include "NetKit/SeenFile.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "netshared/AlertEngine.h"
#include "netshared/FlowSource.h"

namespace pellory {
class DiagnosticLog;
}

namespace pellory::net {

// One program in the monitor's list.
struct AppFlows {
    AppKey app;  // by FlowMonitor::programKey
    std::string displayName;
    std::string executablePath;      // empty for a process gone before its path was read
    std::vector<std::int32_t> pids;  // ascending
    // The newest flowsKeptPerProgram of its connections (by first seen), ordered by remote address
    // (text order), then remote port; flowCount counts them all.
    std::vector<Flow> flows;
    std::size_t flowCount = 0;
    std::int64_t hostCount = 0;
    std::optional<double> lastNewHost;  // newest firstSeen under 300 seconds old
    bool isMuted = false;
    // Every process of the row is one of the system's own (packaged and run by the service
    // manager), as the Monitors tab decides it; where the executable lies does not count.
    bool isSystem = false;

    const std::string& id() const { return app.executablePath; }
    friend bool operator==(const AppFlows&, const AppFlows&) = default;
};

class FlowMonitor final : public std::enable_shared_from_this<FlowMonitor> {
    struct Token {};

public:
    static constexpr std::size_t recentAlertLimit = 20;
    static constexpr double newHostWindow = 300;
    // Names kept for remote addresses, as many as the resolver caches.
    static constexpr std::size_t namesKept = 4096;
    // The filter's source counts as gone when it has delivered nothing for this long.
    static constexpr double silenceLimit = 10.0;
    // Connections a program's row keeps: a view shows no more, and a busy program costs no more.
    static constexpr std::size_t flowsKeptPerProgram = 100;
    // What follows a reading is shown at most this often.
    static constexpr double refreshInterval = 0.25;

    using SourceFactory = std::function<std::shared_ptr<FlowSource>(int seconds)>;
    using ExtensionFactory = std::function<std::shared_ptr<FlowSource>()>;
    using ResolverFactory = std::function<std::shared_ptr<HostResolver>(HostResolver::Handler)>;

    struct Options {
        std::filesystem::path directory;  // holds "network-seen.json"
        std::set<std::string> muted;
        bool alertOnNewApps = true;
        bool alertOnNewHosts = true;
        int sampleSeconds = 3;
        double learningStartedAt = 0;  // 0 or below: from now
        // The socket-table source for an interval; SocketTableFlowSource unless given.
        SourceFactory source;
        // The filter program's source; without one, preferring it falls back at once.
        ExtensionFactory extensionSource;
        // The system's reverse lookups unless given.
        ResolverFactory resolver;
        DiagnosticLog* log = nullptr;
        // Whether a process is one of the system's own; reads dpkg's lists and /proc, so it runs
        // on a work queue. The package database with the service manager unless given.
        std::function<bool(std::int32_t pid, const std::string& executablePath)> isSystemProcess;
        // The name the desktop gives a program file (its desktop entry's Name, "Firefox ESR"), or
        // nothing; reads the process and the desktop entries, so it runs on a work queue. The
        // installed workspace's unless given.
        std::function<std::optional<std::string>(std::int32_t pid, const std::string& executablePath)> programName;
    };

    static std::shared_ptr<FlowMonitor> create(Options options);
    FlowMonitor(Token, Options options);
    ~FlowMonitor();
    FlowMonitor(const FlowMonitor&) = delete;
    FlowMonitor& operator=(const FlowMonitor&) = delete;

    const std::vector<AppFlows>& apps() const { return apps_; }
    std::size_t flowCount() const { return flowCount_; }
    const std::vector<Alert>& recentAlerts() const { return recentAlerts_; }
    bool isRunning() const { return isRunning_; }
    // The running source has delivered its first reading.
    bool hasRead() const { return hasRead_; }
    const FlowScope& scope() const { return scope_; }
    // Connections the filter discarded before the running source read them.
    std::int64_t missed() const { return missed_; }
    // Why the monitor left the filter's source for the socket table, until it uses the filter again.
    const std::optional<std::string>& fallbackReason() const { return fallbackReason_; }
    int watcherCount() const { return watchers_; }
    // What the monitor's own containers hold, reserved room included: all zero while nobody watches.
    struct Holding {
        std::size_t flows = 0;
        std::size_t rows = 0;
        std::size_t names = 0;
        std::size_t origins = 0;
        friend bool operator==(const Holding&, const Holding&) = default;
    };
    Holding holding() const;
    bool prefersExtension() const { return preferExtension_; }

    // Called with each new alert, on the main thread.
    std::function<void(const Alert&)> onAlert;
    // Called with the start of every learning period this monitor begins, so that it can be kept
    // across launches.
    std::function<void(double)> onLearningStarted;

    void addWatcher();
    void removeWatcher();
    void useExtension(bool on);
    void apply(const std::set<std::string>& muted, bool alertOnNewApps, bool alertOnNewHosts, int sampleSeconds);
    double beginLearning();
    bool isLearning(double at) const { return at < learningEndsAt(); }
    double learningEndsAt() const { return engine_.enabledAt() + engine_.policy().learningPeriod; }
    void mute(const AppKey& app);
    void unmute(const AppKey& app);
    std::vector<std::string> mutedPaths() const { return {muted_.begin(), muted_.end()}; }
    std::size_t seenAppCount() const { return engine_.seen().appCount(); }
    std::string label(const std::string& address) const;
    void forgetEverything();
    // The program quits: the source stops and the seen store is written.
    void quit();

    // What a flow's program is told by in rows, mutes, alerts and the seen store: its executable's
    // path, or, for a process gone before its path was read, that process itself (pid, start and
    // the kernel's short name), so that unrelated programs never share one empty path and no mute
    // or alert of a program reaches a process that merely calls itself by the program's name. Such
    // a row is shown as a process that called itself that name (ProcessIdentity::claimedName).
    static std::string programKey(const Flow& flow);

    // Grouping and ordering of one batch, as shown: the flows of one process (pid and start) are
    // one program's, the program file it ran at its newest flow read with one, whichever of its
    // flows were read without a path or a name; rows, mutes, alerts and the seen store all count
    // them so.
    // `systemOf` tells a flow's process as the system's own, or nothing while that is not known.
    // `nameOf` gives the desktop's name for a program key, or nothing while none is known; a row
    // without one is named by its process.
    using SystemOf = std::function<std::optional<bool>(const Flow&)>;
    using NameOf = std::function<std::optional<std::string>(const std::string& key)>;
    static std::vector<AppFlows> group(const std::vector<Flow>& flows, const std::set<std::string>& muted, double now,
                                       const SystemOf& systemOf = {}, const NameOf& nameOf = {});

    // After any observable property changed.
    platform::Signal<> changed;
    // After each reading the running source delivered, whatever it held.
    platform::Signal<> readingTaken;

    // The running source of the given start reported that it lost what it reads; main thread.
    // Batches carry their start's generation, so a report of an older source is ignored.
    void sourceFailed(std::uint64_t generation, const std::string& reason);
    std::uint64_t generation() const { return generation_; }

private:
    void startSource();
    void stopSource();
    // The watch ended: lets go of what only a watch needs and gives the freed memory back.
    void release();
    void fallBack(const std::string& reason);
    struct Reading;
    // Made on the source's queue from one batch.
    static Reading prepare(std::vector<Flow> batch, double now);
    void receive(std::uint64_t generation, Reading reading);
    // Marks the rows muted and the system's own as now known, without grouping again.
    void mark();
    // Says `changed` once within refreshInterval, however many changes come meanwhile.
    void refreshSoon();
    // Asks, off the main thread and in one question, whether the processes of the latest reading
    // that it has not asked about are the system's own.
    void askOrigins(const std::vector<std::pair<std::pair<std::int32_t, double>, std::string>>& processes);
    // Asks, off the main thread, the desktop's names of a reading's program files.
    void askProgramNames(const std::vector<std::pair<std::pair<std::int32_t, double>, std::string>>& processes);
    // Names the rows whose program file the desktop has a name for.
    void nameRows();
    std::optional<std::string> programNameOf(const std::string& key) const;
    void saveNow();
    void nameResolved(const std::string& address, const std::string& name);
    void armSilenceCheck();
    void checkSilence(std::uint64_t generation);
    double now() const;
    void note(const std::string& message);

    std::filesystem::path directory_;
    SeenFile store_;
    SourceFactory makeSource_;
    ExtensionFactory makeExtension_;
    ResolverFactory makeResolver_;
    DiagnosticLog* log_;

    AlertEngine engine_;
    std::set<std::string> muted_;
    bool alertOnNewApps_;
    bool alertOnNewHosts_;
    int sampleSeconds_;
    bool preferExtension_ = false;

    std::shared_ptr<FlowSource> source_;
    std::shared_ptr<HostResolver> resolver_;
    // Tells batches of a stopped source from those of the running one.
    std::uint64_t generation_ = 0;
    int watchers_ = 0;
    bool isRunning_ = false;
    bool hasRead_ = false;
    FlowScope scope_ = FlowScope::ownUserPolled(3);
    std::int64_t missed_ = 0;
    std::optional<std::string> fallbackReason_;
    platform::Uptime lastBatchAt_{};
    std::shared_ptr<platform::Cancellable> silenceCheck_;

    std::size_t flowCount_ = 0;
    std::vector<AppFlows> apps_;
    std::vector<Alert> recentAlerts_;
    std::unordered_map<std::string, std::string> names_;
    std::deque<std::string> nameOrder_;  // oldest first, for the bound
    std::unique_ptr<SeenSaveThrottle> throttle_;

    using ProcessKey = std::pair<std::int32_t, double>;  // pid and start, so a reused pid is asked again
    std::function<bool(std::int32_t, const std::string&)> isSystemProcess_;
    std::map<ProcessKey, bool> origins_;
    std::set<ProcessKey> asking_;
    // Each row's processes, in the order of apps_.
    std::vector<std::vector<ProcessKey>> rowProcesses_;
    std::shared_ptr<platform::Cancellable> refresh_;
    platform::Answers originAnswers_{"com.veskor.pellory.network.origins", platform::Qos::utility};
    std::function<std::optional<std::string>(std::int32_t, const std::string&)> programName_;
    // By program file: what the desktop calls it (nothing when no entry claims it).
    std::map<std::string, std::optional<std::string>> programNames_;
    std::set<std::string> naming_;
    platform::Answers nameAnswers_{"com.veskor.pellory.network.program-names", platform::Qos::utility};
    // The allocator's trim after a watch; a read, so quit does not wait for it.
    platform::Answers trim_{"com.veskor.pellory.network.trim", platform::Qos::background};
};

}  // namespace pellory::net
