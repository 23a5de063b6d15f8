#pragma once
// Holds the list of the user's listening servers and stops them on request. Stop asks with
// SIGTERM and watches for two seconds whether the process goes; when it went, it looks once
// more, a moment later, whether something took its port again. Force Stop (SIGKILL) is offered
// only for the very process whose last Stop was ignored. Every attempt ends in a StopOutcome,
// and the last one is kept so a warning can stand while the process it concerns is listed.
// Lives on the main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "MonitorKit/LocalServers.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

class DiagnosticLog;

struct StopOutcome {
    struct Stopped {
        std::string message;
        std::optional<std::string> detail;
        friend bool operator==(const Stopped&, const Stopped&) = default;
    };
    struct AlreadyGone {
        std::string message;
        std::optional<std::string> detail;
        friend bool operator==(const AlreadyGone&, const AlreadyGone&) = default;
    };
    struct RefusedIdentityChanged {
        std::string message;
        std::optional<std::string> detail;
        friend bool operator==(const RefusedIdentityChanged&, const RefusedIdentityChanged&) = default;
    };
    struct NotPermitted {
        std::string message;
        std::optional<std::string> detail;
        friend bool operator==(const NotPermitted&, const NotPermitted&) = default;
    };
    struct Ignored {
        std::string reason;
        std::optional<std::string> detail;
        friend bool operator==(const Ignored&, const Ignored&) = default;
    };
    struct CameBack {
        std::int32_t newPid = 0;
        std::string reason;
        std::optional<std::string> detail;
        friend bool operator==(const CameBack&, const CameBack&) = default;
    };
    using Case = std::variant<Stopped, AlreadyGone, RefusedIdentityChanged, NotPermitted, Ignored, CameBack>;

    Case value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    const std::string& message() const;
    const std::optional<std::string>& detail() const;
    // The port was freed: the only outcomes shown as done; every other one is a warning.
    bool freedThePort() const { return is<Stopped>() || is<AlreadyGone>(); }
    bool offersForce() const { return is<Ignored>(); }

    friend bool operator==(const StopOutcome&, const StopOutcome&) = default;
};

struct StopReport {
    std::int32_t pid = 0;
    std::string name;
    double startedAt = 0;
    StopOutcome outcome;

    // The same process as listed: pid, name and start time all equal.
    bool describes(const LocalServer& server) const;
    friend bool operator==(const StopReport&, const StopReport&) = default;
};

class LocalServerMonitor {
public:
    static constexpr int pollAttempts = 10;
    static constexpr std::chrono::milliseconds pollInterval{200};
    static constexpr std::chrono::milliseconds restartDelay{1500};

    LocalServerMonitor(ProcessControl control, DiagnosticLog& log);
    ~LocalServerMonitor();
    LocalServerMonitor(const LocalServerMonitor&) = delete;
    LocalServerMonitor& operator=(const LocalServerMonitor&) = delete;

    const std::vector<LocalServer>& servers() const { return servers_; }
    const std::optional<StopReport>& lastStop() const { return lastStop_; }
    const std::set<std::int32_t>& stopping() const { return stopping_; }

    // Reads the list on the control's queue and takes it on the main thread; of readings asked
    // in a row only the newest is taken, and none lands after a stop's own later reading.
    void refresh();
    // Each calls `done` on the main thread with the outcome, at once for a refusal and after the
    // checks otherwise; neither ever fails in any other way.
    void stop(const LocalServer& server, std::function<void(const StopOutcome&)> done);
    void forceStop(const LocalServer& server, std::function<void(const StopOutcome&)> done);
    bool canForceStop(const LocalServer& server) const;
    bool isStopping(const LocalServer& server) const { return stopping_.contains(server.pid); }
    // The last report while the process it speaks of is still listed.
    std::optional<StopReport> standingStopWarning() const;

    static std::vector<LocalServer> listening(std::optional<std::int32_t> excluding) {
        return LocalServers::listening(excluding);
    }

    // Emitted on the main thread when servers, lastStop or stopping changed.
    platform::Signal<> changed;

private:
    using Done = std::function<void(const StopOutcome&)>;
    void refuse(const LocalServer& server, StopOutcome outcome, const Done& done);
    void signalProcedure(int signal, const LocalServer& server, Done done);
    void watch(int signal, const LocalServer& server, int count, Done done);
    void restartCheck(const LocalServer& server, StopOutcome outcome, Done done);
    void afterRestartDelay(const LocalServer& server, const StopOutcome& outcome, const Done& done,
                           const std::vector<LocalServer>& list);
    // Records, rereads, clears the stopping mark, then answers: the order every attempt ends in.
    void finish(const LocalServer& server, StopOutcome outcome, const Done& done);
    void record(const LocalServer& server, StopOutcome outcome);
    // A stop's reading of the list, never skipped, in order with the refreshes; `then` has it on
    // the main thread, unless the monitor went first.
    void readAway(std::function<void(std::vector<LocalServer>)> then);
    void take(std::vector<LocalServer> list);
    void note(const std::string& message);

    ProcessControl control_;
    DiagnosticLog& log_;
    std::vector<LocalServer> servers_;
    std::optional<StopReport> lastStop_;
    std::set<std::int32_t> stopping_;
    // Each stop's current wait, by pid; the monitor cancels them when it goes.
    std::map<std::int32_t, std::shared_ptr<platform::Cancellable>> waits_;
    // The readings of the list; none when the control reads where asked.
    std::unique_ptr<platform::Answers> listings_;
};

}  // namespace pellory
