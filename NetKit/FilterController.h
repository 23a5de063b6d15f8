#pragma once
// Installs and switches on the network filter program, which runs as a system service of ours
// (PelloryNetFilter under systemd, registered through the administrator's password), and
// publishes where that stands as a state with a title and an explanation, plus the step at which
// the last request was refused and why. Main thread only; the service manager is asked on a
// background queue and the answers come back on the main queue, holding the controller weakly.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

        static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static State of(Kind kind) { return {kind, {}}; }
        std::string title() const;
        std::string explanation() const;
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

    using Background = std::function<void(std::function<void()>)>;

    struct Options {
        // The filter program's service; null leaves the controller with nothing to install.
        std::shared_ptr<platform::SystemService> service;
        // Whether this copy carries the filter program and its unit.
        bool carriesFilter = false;
        // The folder this copy of Pellory runs from.
        std::filesystem::path programFolder;
        DiagnosticLog* log = nullptr;
        // Where the blocking calls of the service run; a global queue unless given.
        Background background;
    };

    static std::shared_ptr<FilterController> create(Options options);
    FilterController(Token, Options options);
    FilterController(const FilterController&) = delete;
    FilterController& operator=(const FilterController&) = delete;

    const State& state() const { return state_; }
    const std::optional<Refusal>& refusal() const { return refusal_; }
    bool isWaitingForApproval() const { return isWaitingForApproval_; }
    bool isAvailable() const { return carriesFilter_; }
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
    void activationFinished(const std::expected<void, platform::ServiceError>& result);
    // The step after a completed activation, and enableFilter(): the service must end up enabled.
    void followEnabled(const platform::ServiceState& service, const std::optional<platform::ServiceError>& failure);
    // Runs `work` in the background and `then` with its result on the main queue, while this
    // controller exists.
    template <class Result>
    void inBackground(std::function<Result()> work, std::function<void(FilterController&, Result)> then);

    std::shared_ptr<platform::SystemService> service_;
    bool carriesFilter_;
    std::filesystem::path programFolder_;
    DiagnosticLog* log_;
    Background background_;
    State state_;
    std::optional<Refusal> refusal_;
    bool isWaitingForApproval_ = false;
};

}  // namespace pellory
