#include "NetKit/FilterController.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

using Kind = FilterController::State::Kind;
using platform::ServiceStatus;

// What the service manager's status says of the filter; none for a status this build does not know.
std::optional<Kind> kindFor(ServiceStatus status) {
    switch (status) {
    case ServiceStatus::enabled: return Kind::ready;
    case ServiceStatus::requiresApproval: return Kind::needsFilterApproval;
    case ServiceStatus::notRegistered:
    case ServiceStatus::notFound: return Kind::notInstalled;
    }
    return std::nullopt;
}

// The state a read of the service shows; none for a status this build does not know.
std::optional<FilterController::State> stateFor(const platform::ServiceState& service, bool answers) {
    const auto kind = kindFor(service.status);
    if (!kind) return std::nullopt;
    FilterController::State state = FilterController::State::of(*kind, answers);
    if (kind == Kind::needsFilterApproval) state.message = service.sentence("The network filter").value_or("");
    return state;
}

std::string messageOf(const platform::ServiceError& error) {
    if (!error.message.empty()) return error.message;
    if (error.kind == platform::ServiceError::Kind::cancelled)
        return "The request for an administrator's password was cancelled.";
    return "The service manager refused the request.";
}

}  // namespace

// A removal's request waits on its queue for the system's answer, so the readings asked after it
// read what the removal left; the deadline, or the controller's end, lets it go without one.
struct FilterController::PendingRemoval {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<std::string>> failure;  // set once the system answered
    bool givenUp = false;

    void answer(std::optional<std::string> outcome) {
        {
            std::lock_guard lock(mutex);
            failure = std::move(outcome);
        }
        answered.notify_all();
    }
    void giveUp() {
        {
            std::lock_guard lock(mutex);
            givenUp = true;
        }
        answered.notify_all();
    }
    // The system's answer (a failure's sentence, or none for done); none when given up.
    std::optional<std::optional<std::string>> wait() {
        std::unique_lock lock(mutex);
        answered.wait(lock, [this] { return failure.has_value() || givenUp; });
        return failure;
    }
};

std::string FilterController::State::title() const {
    switch (kind) {
    case Kind::failed: return message;
    case Kind::notInBundle: return "Not in this copy of Pellory";
    case Kind::notInApplications: return "Pellory must be in /usr or /opt";
    case Kind::notInstalled:
    case Kind::needsFilterApproval:
        if (const auto phrase = servicePhrase()) return "Watching every connection \u00B7 " + *phrase;
        if (kind == Kind::notInstalled) return "Not installed";
        return message.empty() ? "Waiting to be switched on" : "Stopped";
    case Kind::needsApproval: return "Waiting for your approval";
    case Kind::ready: return answers ? "Watching every connection on this computer" : "Switched on, but not answering";
    }
    return {};
}

std::optional<std::string> FilterController::State::servicePhrase() const {
    if (!answers) return std::nullopt;
    if (kind == Kind::notInstalled) return "its service is not installed";
    if (kind == Kind::needsFilterApproval) return "its service is not switched on";
    return std::nullopt;
}

std::optional<std::string> FilterController::State::serviceSentence() const {
    if (!answers) return std::nullopt;
    if (kind == Kind::notInstalled)
        return "No service of it is installed, so it stops at the next restart; installing it asks once for an "
               "administrator's password.";
    if (kind == Kind::needsFilterApproval)
        return "Its service is not switched on, so it stops at the next restart; switching it on asks for an "
               "administrator's password.";
    return std::nullopt;
}

std::string FilterController::State::explanation() const {
    switch (kind) {
    case Kind::failed: return "The diagnostic log has the whole message.";
    case Kind::notInBundle:
        return "The network filter that sees the whole computer is only in builds that include PelloryNetFilter. "
               "Without it, connections are read from the kernel's socket table instead, which reaches only "
               "programs running as you.";
    case Kind::notInApplications:
        return "Pellory installs its network filter only from a copy in /usr or /opt, where only an administrator "
               "can change it.";
    case Kind::notInstalled:
        if (const auto sentence = serviceSentence())
            return "A network filter answers, so every connection on this computer is seen. " + *sentence;
        return "Installing it asks once for an administrator's password, to run the filter as a system service. It "
               "reports what is happening and blocks nothing.";
    case Kind::needsApproval:
        return "The system is waiting for an administrator's password in its authentication window.";
    case Kind::needsFilterApproval:
        if (const auto sentence = serviceSentence())
            return "A network filter answers, so every connection on this computer is seen. " + *sentence;
        if (!message.empty()) return message + " Switching it on again asks for an administrator's password.";
        return "The filter's service is installed but not running. Switching it on asks for an administrator's "
               "password.";
    case Kind::ready:
        if (!answers)
            return "The filter's service runs, but the filter did not answer Pellory, so connections are read from "
                   "the kernel's socket table instead, which reaches only programs running as you. To remove it, "
                   "choose Remove.";
        return "Every connection on this computer, the system's own services included. Nothing is blocked: the "
               "filter allows every flow and this build has no way to refuse one. To remove it, choose Remove.";
    }
    return {};
}

const std::vector<FilterController::RefusalStep>& FilterController::allRefusalSteps() {
    static const std::vector<RefusalStep> steps{RefusalStep::bundle,        RefusalStep::location,
                                                RefusalStep::request,       RefusalStep::approval,
                                                RefusalStep::configuration, RefusalStep::connection};
    return steps;
}

std::string_view FilterController::phrase(RefusalStep step) {
    switch (step) {
    case RefusalStep::bundle: return "no filter in this copy";
    case RefusalStep::location: return "not in /usr or /opt";
    case RefusalStep::request: return "the activation request";
    case RefusalStep::approval: return "waiting for approval";
    case RefusalStep::configuration: return "the filter configuration";
    case RefusalStep::connection: return "the connection to the filter";
    }
    return {};
}

std::optional<FilterController::RefusalStep> FilterController::refusalStep(std::string_view text) {
    for (auto step : allRefusalSteps())
        if (phrase(step) == text) return step;
    return std::nullopt;
}

bool FilterController::isSystemLocation(const std::filesystem::path& folder) {
    return platform::InstallLayout::isAdministratorsFolder(folder);
}

std::shared_ptr<FilterController> FilterController::create(Options options) {
    return std::make_shared<FilterController>(Token{}, std::move(options));
}

FilterController::FilterController(Token, Options options)
    : service_(std::move(options.service)),
      carriesFilter_(options.carriesFilter && service_ != nullptr),
      programFolder_(std::move(options.programFolder)),
      log_(options.log),
      hello_(std::move(options.hello)),
      state_(State::of(carriesFilter_ ? Kind::notInstalled : Kind::notInBundle)),
      answers_("com.veskor.pellory.netfilter.service", platform::Qos::userInitiated) {}

FilterController::~FilterController() {
    if (activationDeadline_) activationDeadline_->cancel();
    if (removalDeadline_) removalDeadline_->cancel();
    if (listenCheck_) listenCheck_->cancel();
    // A removal the system never answers must not hold the queue past its owner.
    if (pendingRemoval_) pendingRemoval_->giveUp();
}

void FilterController::readState(std::function<void(FilterController&, Reading)> then) {
    answers_.ask(
        [service = service_, hello = hello_] {
            return Reading{service->state(), hello && hello()};
        },
        [this, then = std::move(then)](Reading reading) { then(*this, std::move(reading)); });
}

void FilterController::install() {
    if (!carriesFilter_) {
        refuse(RefusalStep::bundle, "This copy of Pellory does not contain the network filter.");
        setState(State::of(Kind::notInBundle));
        return;
    }
    if (!isSystemLocation(programFolder_)) {
        refuse(RefusalStep::location, platform::InstallLayout::administratorsFolderRefusal("network filter"));
        setState(State::of(Kind::notInApplications, state_.answers));
        return;
    }
    Log::core().info("Network filter: activation requested");
    note("activation requested");
    // The service manager asks for the password now and the call waits for the answer.
    setWaiting(true);
    setState(State::of(Kind::needsApproval, state_.answers));
    note("waiting for an administrator's password");
    // Whichever of the system's answer and the deadline comes first decides, as for a removal.
    const auto activation = activation_ = ++requests_;
    if (activationDeadline_) activationDeadline_->cancel();
    activationDeadline_ =
        platform::mainQueue().asyncAfter(platform::seconds(activationDeadline), [weak = weak_from_this(), activation] {
            if (auto self = weak.lock())
                self->activationFinished(activation, std::unexpected(platform::ServiceError::failed(
                                                         "The system did not answer when Pellory asked it to install "
                                                         "the network filter.")));
        });
    answers_.write([service = service_] { return service->registerService(); },
                   [this, activation](std::expected<void, platform::ServiceError> result) {
                       activationFinished(activation, result);
                   });
}

void FilterController::activationFinished(std::uint64_t activation,
                                          const std::expected<void, platform::ServiceError>& result) {
    if (activation != activation_) return;
    activation_ = 0;
    if (activationDeadline_) activationDeadline_->cancel();
    setWaiting(false);
    if (!result) {
        const auto message = messageOf(result.error());
        refuse(RefusalStep::request, message);
        // A filter that answers is still the one read, whatever became of the request.
        State failed = State::failed(message);
        failed.answers = state_.answers;
        setState(std::move(failed));
        return;
    }
    note("filter service installed");
    readState([](FilterController& self, Reading reading) {
        self.followEnabled(reading.service, reading.answers, std::nullopt);
    });
}

void FilterController::enableFilter() {
    if (!carriesFilter_) {
        refuse(RefusalStep::bundle, "This copy of Pellory does not contain the network filter.");
        setState(State::of(Kind::notInBundle));
        return;
    }
    using Outcome = std::pair<Reading, std::optional<platform::ServiceError>>;
    answers_.write(
        [service = service_, hello = hello_]() -> Outcome {
            std::optional<platform::ServiceError> failure;
            if (service->state().status != ServiceStatus::enabled)
                if (auto done = service->registerService(); !done) failure = done.error();
            return {Reading{service->state(), hello && hello()}, failure};
        },
        [this](Outcome outcome) { followEnabled(outcome.first.service, outcome.first.answers, outcome.second); });
}

void FilterController::followEnabled(const platform::ServiceState& service, bool answers,
                                     const std::optional<platform::ServiceError>& failure) {
    if (!failure && service.status == ServiceStatus::enabled) {
        setState(State::of(Kind::ready, answers));
        setRefusal(std::nullopt);
        note("filter enabled");
        if (!answers) {
            // A service just started may not listen on its socket yet.
            if (listenCheck_) listenCheck_->cancel();
            listenCheck_ = platform::mainQueue().asyncAfter(platform::seconds(listenWait), [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->refresh();
            });
        }
        return;
    }
    setAnswers(answers);
    refuse(RefusalStep::configuration,
           failure ? messageOf(*failure)
                   : service.sentence("The network filter")
                         .value_or("The service manager did not switch the filter's service on."));
    // A finished request is no longer waiting for anyone.
    if (state_.kind == Kind::needsApproval)
        setState(stateFor(service, answers).value_or(State::of(Kind::notInstalled, answers)));
}

void FilterController::remove() {
    if (!carriesFilter_) return;
    note("deactivation requested");
    const auto removal = removal_ = ++requests_;
    if (pendingRemoval_) pendingRemoval_->giveUp();
    auto pending = pendingRemoval_ = std::make_shared<PendingRemoval>();
    if (removalDeadline_) removalDeadline_->cancel();
    removalDeadline_ =
        platform::mainQueue().asyncAfter(platform::seconds(removalDeadline), [weak = weak_from_this(), removal] {
            if (auto self = weak.lock())
                self->removalFinished(removal,
                                      "The system did not answer when Pellory asked it to remove the network filter.");
        });
    answers_.write(
        [service = service_, pending] {
            service->unregisterService([pending](std::expected<void, platform::ServiceError> result) {
                pending->answer(result ? std::nullopt : std::optional(messageOf(result.error())));
            });
            return pending->wait();
        },
        [this, removal](std::optional<std::optional<std::string>> failure) {
            if (failure) removalFinished(removal, *failure);
        });
}

void FilterController::removalFinished(std::uint64_t removal, const std::optional<std::string>& failure) {
    if (removal != removal_) return;
    removal_ = 0;
    if (removalDeadline_) removalDeadline_->cancel();
    pendingRemoval_->giveUp();
    pendingRemoval_.reset();
    if (failure) {
        refuse(RefusalStep::request, *failure);
        refresh();
        return;
    }
    // A completed removal leaves nothing installed; it is no activation. A filter started by hand
    // may still answer: the reading after it says so.
    note("filter removed");
    setRefusal(std::nullopt);
    setState(State::of(Kind::notInstalled));
    refresh();
}

void FilterController::refresh() {
    if (!carriesFilter_) {
        setState(State::of(Kind::notInBundle));
        refreshed.emit();
        return;
    }
    readState([](FilterController& self, Reading reading) {
        const bool answeredBefore = self.state_.answers;
        // The activation request is still waiting for the password.
        if (self.state_.kind != Kind::needsApproval) {
            const auto state = stateFor(reading.service, reading.answers);
            const auto kind = state ? std::optional(state->kind) : std::nullopt;
            if (kind == Kind::ready || kind == Kind::needsFilterApproval)
                self.setState(*state);
            else if (self.state_.kind == Kind::ready)
                // The unit is gone (or in a state this build does not know).
                self.setState(State::of(Kind::notInstalled, reading.answers));
            else if (state && (reading.answers || self.state_.kind == Kind::failed))
                // A failed request, or a refusal, says nothing of a filter that answers now.
                self.setState(*state);
            // A filter that starts running makes an earlier refusal of its install or switch-on stale.
            if (reading.answers && !answeredBefore) self.setRefusal(std::nullopt);
        }
        // Whatever the unit says, a filter that answers is the one used.
        self.setAnswers(reading.answers);
        self.refreshed.emit();
    });
}

void FilterController::checkAnswers() {
    if (!carriesFilter_ || !hello_) return;
    answers_.ask([hello = hello_] { return hello(); },
                 [this](bool answers) {
                     if (answers != state_.answers) refresh();
                 });
}

void FilterController::refuse(RefusalStep step, const std::string& detail) {
    setRefusal(Refusal{step, detail});
    Log::core().error("Network filter refused at {public}: {public}", phrase(step), detail);
    note("refused at " + std::string(phrase(step)) + ": " + detail);
}

void FilterController::note(const std::string& message) {
    if (log_) log_->note("netfilter", message);
}

void FilterController::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    changed.emit();
}

void FilterController::setAnswers(bool answers) {
    if (answers == state_.answers) return;
    State next = state_;
    next.answers = answers;
    setState(std::move(next));
}

void FilterController::setWaiting(bool waiting) {
    if (waiting == isWaitingForApproval_) return;
    isWaitingForApproval_ = waiting;
    changed.emit();
}

void FilterController::setRefusal(std::optional<Refusal> refusal) {
    if (refusal == refusal_) return;
    refusal_ = std::move(refusal);
    changed.emit();
}

}  // namespace pellory
