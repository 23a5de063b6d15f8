#pragma once
// Installs and switches on the network filter program, which runs as a system service of ours
// (PelloryNetFilter under systemd, registered through the administrator's password), and
// publishes where that stands as a state with a title and an explanation, plus the step at which
// the last request was refused and why. Every reading also says the pinned hello to the filter's
// socket: a filter that answers is the one used, whatever its unit says (one started by hand reads
// as not installed). Main thread only; the service manager is asked on one
// work queue, reads and requests alike, so what the controller shows follows the newest of them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/services/SystemService.h"

namespace pellory {

class DiagnosticLog;

class FilterController final : public std::enable_shared_from_this<FilterController> {
    struct Token {};

public:
    // The filter program's unit, as this copy ships it.
    static constexpr std::string_view unitName = "com.veskor.pellory.netfilter.service";
    // An installation or removal the service manager never answers is given up after this many
    // seconds: the system's own limit on the password prompt, and a little for pkexec to end.
    // Removing waits exactly as long as installing.
    static constexpr double activationDeadline = platform::SystemService::passwordWait + 5.0;
    static constexpr double removalDeadline = activationDeadline;
    // A service just switched on may not listen yet: silent, it is read again once after this.
    static constexpr double listenWait = 2.0;

    struct State {
        enum class Kind {
            failed,
            notInBundle,
            notInApplications,
            notInstalled,
            needsApproval,
            needsFilterApproval,
            ready
        };
        Kind kind = Kind::notInstalled;
        // For failed; for needsFilterApproval, why an installed filter is stopped (else empty).
        std::string message;
        // The filter answered this copy's pinned hello at the last reading: the monitor reads
        // the filter exactly when this is set.
        bool answers = false;

        static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static State of(Kind kind, bool answers = false) { return {kind, {}, answers}; }
        std::string title() const;
        std::string explanation() const;
        // For a filter that answers while its service would not start it again: what that means,
        // as a phrase ("its service is not switched on") and as a sentence with the way out.
        std::optional<std::string> servicePhrase() const;
        std::optional<std::string> serviceSentence() const;
        friend bool operator==(const State&, const State&) = default;
    };

    enum class RefusalStep { bundle, location, request, approval, configuration, connection };
    static const std::vector<RefusalStep>& allRefusalSteps();
    static std::string_view phrase(RefusalStep step);
    static std::optional<RefusalStep> refusalStep(std::string_view phrase);

    struct Refusal {
        RefusalStep step = RefusalStep::request;
        std::string detail;
        friend bool operator==(const Refusal&, const Refusal&) = default;
    };

    struct Options {
        // The filter program's service; null leaves the controller with nothing to install.
        std::shared_ptr<platform::SystemService> service;
        // Whether this copy carries the filter program and its unit.
        bool carriesFilter = false;
        // The folder this copy of Pellory runs from.
        std::filesystem::path programFolder;
        DiagnosticLog* log = nullptr;
        // Says this copy's pinned hello to the filter's socket and tells whether it answered;
        // blocks, so it is asked off the main thread with every reading. None: nothing answers.
        std::function<bool()> hello;
    };

    static std::shared_ptr<FilterController> create(Options options);
    FilterController(Token, Options options);
    ~FilterController();
    FilterController(const FilterController&) = delete;
    FilterController& operator=(const FilterController&) = delete;

    const State& state() const { return state_; }
    const std::optional<Refusal>& refusal() const { return refusal_; }
    bool isWaitingForApproval() const { return isWaitingForApproval_; }
    bool isAvailable() const { return carriesFilter_; }
    // Whether the monitor reads the filter: it answered at the last reading.
    bool answers() const { return state_.answers; }
    std::string title() const { return state_.title(); }
    std::string explanation() const { return state_.explanation(); }

    // Registers and starts the filter's service; the system asks for an administrator's password.
    void install();
    // Switches on a filter service that is installed but not running.
    void enableFilter();
    // Stops and unregisters the filter's service.
    void remove();
    // Reads the service's status again and follows it.
    void refresh();
    // Says only the hello, and reads the service again when whether the filter answers changed:
    // cheap enough for every reading of the socket table, so a filter started meanwhile is used.
    void checkAnswers();

    // A root service runs only a program that an ordinary user cannot replace: one in a folder
    // under /usr or /opt.
    static bool isSystemLocation(const std::filesystem::path& folder);

    // After state, refusal or the approval flag changed.
    platform::Signal<> changed;
    // After every refresh() has read the service, changed or not.
    platform::Signal<> refreshed;

private:
    void refuse(RefusalStep step, const std::string& detail);
    void note(const std::string& message);
    void setState(State state);
    void setWaiting(bool waiting);
    void setRefusal(std::optional<Refusal> refusal);
    void activationFinished(std::uint64_t activation, const std::expected<void, platform::ServiceError>& result);
    void removalFinished(std::uint64_t removal, const std::optional<std::string>& failure);
    // The step after a completed activation, and enableFilter(): the service must end up enabled.
    void followEnabled(const platform::ServiceState& service, bool answers,
                       const std::optional<platform::ServiceError>& failure);
    // The unit's state and whether the filter answered, read in one job.
    struct Reading {
        platform::ServiceState service;
        bool answers = false;
    };
    void readState(std::function<void(FilterController&, Reading)> then);
    void setAnswers(bool answers);

    std::shared_ptr<platform::SystemService> service_;
    bool carriesFilter_;
    std::filesystem::path programFolder_;
    DiagnosticLog* log_;
    std::function<bool()> hello_;
    State state_;
    std::optional<Refusal> refusal_;
    bool isWaitingForApproval_ = false;
    // The activation and removal still waiting for an answer or their deadline (0 for none).
    std::uint64_t activation_ = 0;
    std::uint64_t removal_ = 0;
    std::uint64_t requests_ = 0;
    std::shared_ptr<platform::Cancellable> activationDeadline_;
    std::shared_ptr<platform::Cancellable> removalDeadline_;
    std::shared_ptr<platform::Cancellable> listenCheck_;
    struct PendingRemoval;
    std::shared_ptr<PendingRemoval> pendingRemoval_;
    // Reads and requests in the order asked: a reading never lands after a newer request's answer.
    platform::Answers answers_;
};

}  // namespace pellory
