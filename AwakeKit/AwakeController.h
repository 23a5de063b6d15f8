#pragma once
// Keep awake: at most one power assertion, held for one session at a time. Main thread only;
// `changed` is emitted after an operation that changed one of the observable values. logind
// answers in its own time, so every take and release runs on one serial queue, in the order asked,
// and a session begins when its answer comes back; a stop or a later start before then drops that
// answer, and the assertion it took is released.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AwakeKit/AwakeMode.h"
#include "AwakeKit/AwakeSession.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/RepeatingTimer.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/power/Power.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

class AwakeController {
public:
    // How often a timed session counts down and an application-bound one looks for its app.
    static constexpr double tickSeconds = 1.0;

    // How a start ended: `done` of start() is called once with it, on the main thread.
    enum class StartOutcome { held, refused, superseded };
    using StartDone = std::function<void(StartOutcome)>;

    AwakeController();
    // Releases a held assertion without a log line.
    ~AwakeController();
    AwakeController(const AwakeController&) = delete;
    AwakeController& operator=(const AwakeController&) = delete;

    // Ends whatever runs, then asks for a new assertion for this session in this mode; `done`
    // learns whether it was held (a refusal leaves lastFailure()). A session bound to an
    // application first finds its processes on a worker, and is refused when none runs.
    void start(AwakeMode mode, AwakeSession session, StartDone done = {});
    void stop();
    void toggle(StartDone done = {});
    // The mode for the next session: a running or starting session starts again in it; otherwise
    // an assertion in that mode is taken and given back at once, so a mode the system refuses is
    // never kept.
    void chooseMode(AwakeMode mode);

    bool isActive() const { return assertion_ != nullptr; }
    // A start is waiting for the system's answer.
    bool isStarting() const { return startDone_ != nullptr; }
    // The mode being asked for until the answer comes.
    std::optional<AwakeMode> pendingMode() const { return pendingMode_; }
    // The held assertion's identifier: tells one session from the next, even of the same kind.
    std::optional<std::uint32_t> assertionIdentifier() const {
        return assertion_ ? std::optional(assertion_->identifier()) : std::nullopt;
    }
    const std::optional<AwakeSession>& session() const { return session_; }
    AwakeMode mode() const { return mode_; }
    std::optional<double> remaining() const { return remaining_; }
    // Why the last start could not take its assertion, as the system said it; cleared by the next
    // start that does.
    const std::optional<std::string>& lastFailure() const { return lastFailure_; }
    std::optional<std::string> remainingDisplayString() const;

    // "m:ss" below an hour, "h:mm:ss" from one hour, of the seconds rounded half away from zero
    // (negative counts as 0).
    static std::string formatRemaining(double seconds);

    platform::Signal<> changed;

    // Where takes and releases run (tests wait on it).
    platform::WorkQueue& queue() const { return *queue_; }

private:
    struct Observed {
        bool isActive;
        std::optional<AwakeSession> session;
        AwakeMode mode;
        std::optional<double> remaining;
        std::optional<std::string> lastFailure;
        friend bool operator==(const Observed&, const Observed&) = default;
    };
    Observed observed() const;
    void emitIfChanged(const Observed& before);

    void stopQuietly();
    // The start of a session bound to an application that no longer runs is refused.
    void appNotRunning(const AwakeSession& session);
    using Taken = std::expected<std::unique_ptr<platform::PowerAssertion>, platform::PowerError>;
    void started(AwakeMode mode, const AwakeSession& session, Taken taken);
    // Gives an assertion back on the queue, after whatever was asked of it before.
    void release(std::unique_ptr<platform::PowerAssertion> assertion);
    void modeAnswered(AwakeMode mode, const std::optional<platform::PowerError>& refusal);
    void countDown();
    void checkWatchedApp();

    std::unique_ptr<platform::PowerAssertion> assertion_;
    std::optional<AwakeSession> session_;
    AwakeMode mode_ = AwakeMode::keepDisplayOn;
    std::optional<double> remaining_;
    std::optional<std::string> lastFailure_;
    std::unique_ptr<platform::RepeatingTimer> tickTimer_;
    // The instances of the watched application when its session started; the first to end ends it.
    std::unique_ptr<platform::RepeatingTimer> appWatch_;
    std::vector<platform::ProcessID> watchedProcesses_;
    StartDone startDone_;
    // The session a start asks for until its answer comes.
    std::optional<AwakeSession> startingSession_;
    std::optional<AwakeMode> pendingMode_;
    // Takes and releases, one at a time: a release never overtakes the take it undoes.
    std::shared_ptr<platform::WorkQueue> queue_;
    platform::Answers answers_;
};

}  // namespace pellory
