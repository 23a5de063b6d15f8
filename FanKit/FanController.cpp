#include "FanKit/FanController.h"

#include <chrono>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "fanshared/FanHelperIdentity.h"
#include "fanshared/FanKeys.h"
#include "fanshared/FanLog.h"
#include "fanshared/SMCReader.h"
#include "signing/CodeIdentity.h"

namespace pellory {

using Kind = FanJudgments::State::Kind;
using Status = FanHelperReply::Status;
using Failure = FanHelperClient::Failure;
using platform::ServiceStatus;
namespace J = FanJudgments;

namespace {

const std::string noConnection = "Pellory could not open a connection to its fan helper.";

// Why boost waits: for the user to allow the helper, or to switch a stopped one on again.
std::string approvalSentence(const J::State& state) {
    return *J::explanation(state.kind == Kind::needsApproval ? state : J::State::of(Kind::needsApproval));
}

bool isOneOf(const J::State& state, std::initializer_list<Kind> kinds) {
    for (const auto kind : kinds)
        if (state.kind == kind) return true;
    return false;
}

std::string joined(const std::vector<std::int64_t>& indexes) {
    std::string text;
    for (const auto index : indexes) text += (text.empty() ? "" : ", ") + std::to_string(index);
    return text;
}

}  // namespace

// A stored task: cancelling it stops its pending wait, and it ends at its next wake-up.
struct FanController::Task {
    bool cancelled = false;
    std::shared_ptr<platform::Cancellable> timer;
    void cancel() {
        cancelled = true;
        if (timer) timer->cancel();
    }
};

// ---- construction ------------------------------------------------------------------------

std::shared_ptr<FanController> FanController::make(const FanMonitor::TransportFactory& transport, Options options) {
    options.onlyFromAdministratorsFolder = true;
    return make(
        DaemonInstaller::make(), FanHelperBundle::thisApp(), [transport] { return readHasFans(transport); },
        [transport] { return readManualFans(transport); }, {}, std::move(options));
}

std::shared_ptr<FanController> FanController::make(std::shared_ptr<FanHelperInstaller> installer,
                                                   std::optional<FanHelperBundle> bundle, ReadFans hasFans,
                                                   ReadFans manualFans, HelperHello helperHello, Options options) {
    std::shared_ptr<FanController> controller(new FanController(std::move(installer), std::move(bundle),
                                                                std::move(hasFans), std::move(manualFans),
                                                                std::move(helperHello), std::move(options)));
    controller->readFirstState();
    return controller;
}

FanController::FanController(std::shared_ptr<FanHelperInstaller> installer, std::optional<FanHelperBundle> bundle,
                             ReadFans hasFans, ReadFans manualFans, HelperHello helperHello, Options options)
    : installer_(std::move(installer)),
      bundle_(std::move(bundle)),
      readHasFans_(std::move(hasFans)),
      readManualFans_(std::move(manualFans)),
      helperHello_(std::move(helperHello)),
      options_(std::move(options)) {
    // Until the first read answers, the helper reads as not installed.
    if (bundle_) state_ = J::registeredState(service_, isUnsupported_, reinstallReason_);
}

void FanController::readFirstState() {
    if (!bundle_) return;
    readService([this, first = state_](const platform::ServiceState& service) {
        // Whatever happened meanwhile decides instead.
        if (state_ == first && !syncTask_) setState(J::registeredState(service, isUnsupported_, reinstallReason_));
    });
}

void FanController::readService(ThenStatus then) {
    installer_->readStatus(
        weakly<platform::ServiceState>([this, then = std::move(then)](platform::ServiceState service) {
            service_ = service;
            then(service);
        }));
}

// Closing the connection is what tells the helper this process is gone: it hands back what it
// holds for it.
FanController::~FanController() {
    if (client_) client_->invalidate();
}

// ---- plumbing ----------------------------------------------------------------------------

template <class... Args, class F>
std::function<void(Args...)> FanController::weakly(F body) {
    return [weak = weak_from_this(), body = std::move(body)](Args... args) mutable {
        if (auto self = weak.lock()) body(std::forward<Args>(args)...);
    };
}

std::shared_ptr<platform::Cancellable> FanController::after(double seconds, Then then) {
    return platform::mainQueue().asyncAfter(platform::seconds(seconds), weakly<>(std::move(then)));
}

void FanController::readFans(const ReadFans& read, std::function<void(std::optional<bool>)> then) {
    fanReads_.ask([read]() -> std::optional<bool> { return read ? read() : std::nullopt; }, std::move(then));
}

template <class T>
void FanController::paced(std::function<void(FanHelperClient::Completion<T>)> call,
                          FanHelperClient::Completion<T> done) {
    const double wait = lastCall_ + minimumCallSpacing - uptime();
    if (wait > 0) {
        // Another call may move lastCall meanwhile: the wait is worked out again.
        after(wait, [this, call = std::move(call), done = std::move(done)] { paced<T>(call, done); });
        return;
    }
    lastCall_ = uptime();
    call(std::move(done));
}

template <class T>
void FanController::assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    changed.emit();
}

void FanController::note(const std::string& text) const {
    if (options_.log) options_.log->note("fans", text);
}

double FanController::uptime() const { return std::chrono::duration<double>(platform::clock()->uptime()).count(); }

FanController::State FanController::settled(const State& state) const {
    if (state.kind != Kind::ready) return state;
    if (isUnsupported_) return State::of(Kind::unsupportedNeedsFtst);
    if (reinstallReason_) return State::needsReinstall(*reinstallReason_);
    return state;
}

bool FanController::decidedByHelper(const State& state) {
    return isOneOf(state, {Kind::needsReinstall, Kind::starting, Kind::boosting, Kind::unsupportedNeedsFtst,
                           Kind::anotherAppControls, Kind::pelloryHoldsFans, Kind::safeHold});
}

// ---- derived values and shared judgments -------------------------------------------------

std::string FanController::stateTitle() const {
    if (state_.kind == Kind::boosting && preset_ == FanPreset::automatic)
        return status_ && status_->request ? "Boosting for another Pellory process"
                                           : "Handing back to the system\u2026";
    return std::string(J::title(state_));
}

bool FanController::isControllingFans() const { return isOneOf(state_, {Kind::boosting, Kind::safeHold}); }

std::string FanController::activityTitle(bool spinningUp) const {
    if (preset_ == FanPreset::automatic && state_.kind == Kind::boosting) return stateTitle();
    return J::activityTitle(state_, preset_, spinningUp, requesting_);
}

std::optional<std::string> FanController::explanation() const {
    if (state_.kind == Kind::needsApproval && state_.text.empty() && preset_ == FanPreset::automatic)
        return std::string("Allow Pellory when the system asks, or switch it on in systemd (the socket ") +
               std::string(FanHelperIdentity::socketUnitName) + "), then choose Boost 25%, Boost 50% or Max.";
    return J::explanation(state_);
}

bool FanController::canBoost() const {
    return !isOneOf(state_, {Kind::onlyInInstalledApp, Kind::unsupportedNeedsFtst, Kind::safeHold});
}

bool FanController::canHandBackFans() const {
    if (status_) return !J::fansPellorySet(*status_).empty();
    return state_.kind == Kind::ready && sawManualFan_;
}

bool FanController::canHandBackAnyway() const { return status_ && canHandBackAnyway(*status_); }

bool FanController::isSettled(ServiceStatus status) {
    return status == ServiceStatus::enabled || status == ServiceStatus::requiresApproval;
}

bool FanController::announcesSafeHold(const State& was, FanPreset preset) {
    return was.kind != Kind::safeHold && preset != FanPreset::automatic;
}

bool FanController::boostDisproves(const std::optional<Refusal>& refusal) {
    return refusal && refusal->step == RefusalStep::approval;
}

bool FanController::canHandBackAnyway(const Status& status) {
    return J::fansPellorySet(status).empty() &&
           std::ranges::any_of(status.fans, [](const FanReading& fan) { return fan.mode == 1; });
}

bool FanController::helloDisprovesStatus(const std::optional<std::string>& hello,
                                         const std::optional<std::string>& bundled) {
    return hello && bundled && *hello == *bundled;
}

std::optional<FanRelease> FanController::release(const std::optional<FanRelease>& record,
                                                 const std::optional<platform::WallTime>& askedAt) {
    if (record && askedAt && record->at >= *askedAt) return record;
    return std::nullopt;
}

std::string_view FanController::refusalHeadline(bool ended) { return ended ? "Boost ended" : "Boost did not start"; }

std::string_view FanController::refusalLogVerb(bool ended) { return ended ? "boost ended" : "boost did not start"; }

bool FanController::notesTakeover(const State& state, const std::optional<FanPreset>& noted, FanPreset preset) {
    return !(state.kind == Kind::boosting && noted == preset);
}

std::string FanController::letGoNote(std::optional<FanReason> reason, const std::optional<FanRelease>& release) {
    return "the fan helper let the fans go \u2014 " + J::releaseAccount(reason, release);
}

std::string FanController::safeHoldNote(std::optional<FanReason> reason, const std::optional<FanRelease>& release) {
    return "the fan helper could not hand the fans back and is holding them on its safety curve \u2014 " +
           J::releaseAccount(reason, release);
}

std::optional<bool> FanController::readHasFans(const FanMonitor::TransportFactory& transport) {
    SMCReader reader(transport());
    std::optional<bool> answer;
    if (reader.open())
        if (const auto layout = FanKeys::discover(reader)) answer = layout->fanCount != 0;
    reader.close();
    return answer;
}

std::optional<bool> FanController::readManualFans(const FanMonitor::TransportFactory& transport) {
    SMCReader reader(transport());
    return J::readManualFans(reader);
}

// ---- commands (choosing a preset, status and sync) -----------------------------------------

void FanController::select(FanPreset choice) {
    const auto target = resolved(choice, preset_, lastBoost_);
    if (isBoostStep(target) && target != lastBoost_) assign(lastBoost_, target);
    assign(notice_, std::optional<std::string>());
    assign(lastRefusal_, std::optional<Refusal>());
    if (!bundle_) {
        assign(preset_, FanPreset::automatic);
        if (target != FanPreset::automatic && onNotice)
            onNotice("Boost is not in this copy", J::explanation(State::of(Kind::onlyInInstalledApp)));
        return;
    }
    assign(preset_, target);
    pendingSince_.reset();
    retriedConnection_ = false;
    withdrewAgain_ = false;
    sync();
}

void FanController::handBackFans() {
    if (!bundle_) return;
    releaseRequested_ = true;
    assign(preset_, FanPreset::automatic);
    assign(notice_, std::optional<std::string>());
    assign(lastRefusal_, std::optional<Refusal>());
    pendingSince_.reset();
    sync();
}

void FanController::handBackFansAnyway() {
    if (!bundle_) return;
    overrideRequested_ = true;
    handBackFans();
}

void FanController::reinstallHelper() {
    if (!bundle_) return;
    reinstallRequested_ = true;
    sync();
}

void FanController::openLoginItems() {
    if (fromAdministratorsFolder()) installer_->openLoginItems();
}

void FanController::quit() {
    for (auto* task : {&modeReadTask_, &refreshTask_, &syncTask_, &interruptionPoll_, &approvalTask_, &disconnectTask_})
        if (*task) {
            (*task)->cancel();
            task->reset();
        }
    if (client_) note("the program quits; closing the connection hands the fans back");
    dropClient();
}

// Every read of the service runs off the main thread; a refresh while one is under way adds none.
void FanController::refresh() {
    if (!bundle_ || refreshTask_) return;
    refreshTask_ = std::make_shared<Task>();
    readService([this](const platform::ServiceState& service) {
        noteFanModes();
        if (isSettled(service.status)) {
            refreshTask_.reset();
            adopt(service);
            return;
        }
        settleRead(1, [this](const platform::ServiceState& settled) {
            refreshTask_.reset();
            adopt(settled);
        });
    });
}

void FanController::settledStatus(ThenStatus then) {
    readService([this, then = std::move(then)](const platform::ServiceState& service) {
        if (isSettled(service.status)) return then(service);
        settleRead(1, then);
    });
}

void FanController::settleRead(int read, ThenStatus then) {
    after(statusSettleInterval, [this, read, then = std::move(then)] {
        readService([this, read, then](const platform::ServiceState& service) {
            if (isSettled(service.status) || read >= statusSettleReads)
                then(service);
            else
                settleRead(read + 1, then);
        });
    });
}

void FanController::adopt(const platform::ServiceState& service) {
    const auto status = service.status;
    State next = J::registeredState(service, isUnsupported_, reinstallReason_);
    if (status == ServiceStatus::enabled && next.kind == Kind::ready && client_) {
        platform::mainQueue().async(weakly<>([this] { pollStatus([] {}); }));
        return;
    }
    if (decidedByHelper(state_)) return;
    setState(std::move(next));
}

void FanController::pollStatus(Then done) {
    auto client = client_;
    if (!client || syncTask_) {
        updatePolling();
        done();
        return;
    }
    paced<Status>([client](auto completion) { client->status(std::move(completion)); },
                  weakly<Result<Status>>([this, client, done](Result<Status> answer) {
                      // A pass that started meanwhile, or a replaced connection, decides instead.
                      if (!syncTask_ && client_ == client) {
                          if (answer)
                              absorb(*answer, false);
                          else
                              failed(answer.error(), client);
                      }
                      updatePolling();
                      done();
                  }));
}

void FanController::noteFanModes() {
    if (status_ || modeReadTask_ || service_.status != ServiceStatus::enabled) return;
    modeReadTask_ = std::make_shared<Task>();
    readFans(readManualFans_, [this](std::optional<bool> answer) {
        modeReadTask_.reset();
        if (answer) assign(sawManualFan_, *answer);
    });
}

void FanController::sync() {
    needsSync_ = true;
    if (syncTask_) return;
    syncTask_ = std::make_shared<Task>();
    platform::mainQueue().async(weakly<>([this] { syncLoop(); }));
}

void FanController::syncLoop() {
    if (!needsSync_) {
        syncTask_.reset();
        updatePolling();
        return;
    }
    needsSync_ = false;
    reconcile(weakly<>([this] { syncLoop(); }));
}

void FanController::reconcile(Then then) {
    if (disconnectTask_) {
        disconnectTask_->cancel();
        disconnectTask_.reset();
    }
    auto go = [this, then] {
        if (preset_ == FanPreset::automatic)
            withdraw(then);
        else
            request(then);
    };
    if (reinstallRequested_) {
        reinstallRequested_ = false;
        reinstall(false, [this, go, then](bool ok) {
            if (!ok) {
                then();
                return;
            }
            reinstallReason_.reset();
            setState(currentState());
            go();
        });
        return;
    }
    go();
}

// ---- requests to the helper ------------------------------------------------------------------

void FanController::refuse(RefusalStep step, const std::string& reason, std::string_view headline,
                           const std::string& line) {
    assign(lastRefusal_, std::optional<Refusal>(Refusal{step, reason}));
    assign(notice_, std::optional<std::string>(reason));
    assign(preset_, FanPreset::automatic);
    pendingSince_.reset();
    note(line);
    if (onNotice) onNotice(std::string(headline), reason);
}

void FanController::refuse(RefusalStep step, const std::string& reason) {
    refuse(step, reason, refusalHeadline(false),
           std::string(refusalLogVerb(false)) + " \u2014 " + std::string(J::rawValue(step)) + ": " + reason);
}

void FanController::request(Then then) {
    if (!bundle_) {
        giveUp(State::of(Kind::onlyInInstalledApp), RefusalStep::helperBundle);
        then();
        return;
    }
    if (!fromAdministratorsFolder()) return then();
    assign(requesting_, true);
    auto finish = [this, then] {
        assign(requesting_, false);
        then();
    };
    const auto bundle = *bundle_;
    hasFansToBoost([this, bundle, finish](bool ok) {
        if (!ok) return finish();
        if (preset_ == FanPreset::automatic) {
            note(J::abandonedNote(RefusalStep::fans));
            return finish();
        }
        ensureInstalled(bundle, [this, bundle, finish](bool installed) {
            if (!installed) return finish();
            ensureCurrentHelper(bundle, [this, finish](bool current) {
                if (!current) return finish();
                auto client = connectedClient();
                if (!client) {
                    refuse(RefusalStep::connection, noConnection);
                    return finish();
                }
                if (preset_ == FanPreset::automatic) {
                    note(J::abandonedNote(RefusalStep::request));
                    return finish();
                }
                const auto asked = J::request(preset_);
                if (!asked) {
                    refuse(RefusalStep::request, "Pellory could not work out what to ask its fan helper for " +
                                                     std::string(title(preset_)) + ".");
                    return finish();
                }
                hasRequest_ = true;
                askedAt_ = platform::clock()->now();
                notedTakeover_.reset();
                note(J::askedNote(preset_));
                paced<FanHelperReply::ApplyResult>(
                    [client, asked](auto completion) { client->apply(*asked, std::move(completion)); },
                    weakly<Result<FanHelperReply::ApplyResult>>(
                        [this, client, finish](Result<FanHelperReply::ApplyResult> result) {
                            if (!result)
                                failed(result.error(), client);
                            else if (result->accepted)
                                absorb(result->status, true);
                            else
                                refused(result->reason.value_or(FanReason::unknown), result->status);
                            finish();
                        }));
            });
        });
    });
}

void FanController::absorb(const Status& status, bool justApplied) {
    assign(status_, std::optional<Status>(status));
    const auto next = J::helperState(status);
    if (next.kind == Kind::unsupportedNeedsFtst) isUnsupported_ = true;
    const auto asked = hasRequest_ ? J::request(preset_) : std::nullopt;
    const auto verdict = J::reconcile(asked, status);
    using Verdict = J::BoostReconciliation::Kind;
    if (next.kind == Kind::safeHold) {
        safeHoldSteps(status);
    } else if (next.kind == Kind::boosting && verdict.kind == Verdict::notAsked) {
        pendingSince_.reset();
        if (state_.kind != Kind::boosting) note("the fan helper has the fans, with nothing asked of it from here");
        setState(State::of(Kind::boosting));
    } else if (next.kind == Kind::boosting && verdict.kind == Verdict::holding) {
        pendingSince_.reset();
        if (notesTakeover(state_, notedTakeover_, preset_)) {
            notedTakeover_ = preset_;
            note(J::tookNote(preset_));
        }
        setState(State::of(Kind::boosting));
        if (boostDisproves(lastRefusal_)) {
            assign(notice_, std::optional<std::string>());
            assign(lastRefusal_, std::optional<Refusal>());
        }
    } else if (verdict.kind != Verdict::ended) {
        pendingSince_.reset();
        setState(settled(next));
    } else {
        endedSteps(verdict.reason, status, justApplied, next);
    }
}

void FanController::safeHoldSteps(const Status& status) {
    const bool announce = announcesSafeHold(state_, preset_);
    const bool wasSafe = state_.kind == Kind::safeHold;
    const bool wasBoosting = state_.kind == Kind::boosting;
    pendingSince_.reset();
    setState(State::of(Kind::safeHold));
    if (!wasSafe) note(safeHoldNote(status.reason, status.lastRelease));
    if (announce) {
        const std::string reason = "The fan helper is holding the fans on its safety curve after a failed hand-back.";
        refuse(RefusalStep::helper, reason, "Pellory's boost is off",
               std::string(refusalLogVerb(wasBoosting)) + " \u2014 helper (safeHold): " + reason);
        sync();
    }
}

void FanController::endedSteps(std::optional<FanReason> reason, const Status& status, bool justApplied,
                               const State& next) {
    if (reason == FanReason::sleeping) {
        setState(State::of(Kind::starting));
        return;
    }
    if (justApplied) pendingSince_ = uptime();
    if (pendingSince_ && uptime() - *pendingSince_ < startGrace) {
        setState(State::of(Kind::starting));
        return;
    }
    const bool ended = !pendingSince_;
    setState(settled(next));
    const auto record = release(status.lastRelease, askedAt_);
    note(ended ? letGoNote(reason, record) : J::didNotTakeNote(reason, record));
    const std::string text = reason  ? std::string(J::describe(*reason))
                             : ended ? "The fan helper let the fans go to the system without giving a reason."
                                     : "The fan helper did not take the fans.";
    refuse(RefusalStep::helper, text, refusalHeadline(ended),
           std::string(refusalLogVerb(ended)) + " \u2014 helper" +
               (reason ? " (" + std::string(rawValue(*reason)) + ")" : std::string()) + ": " + text);
    sync();
}

void FanController::failed(const Failure& failure, const std::shared_ptr<FanHelperClient>& on) {
    using F = Failure::Kind;
    const bool dropsConnection =
        failure.kind == F::invalidated || failure.kind == F::refused || failure.kind == F::helperNotTrusted;
    // A failure of a connection already dropped changes nothing.
    if (dropsConnection && (!on || !client_ || on != client_)) return;
    const bool wasBoosting = state_.kind == Kind::boosting;
    const auto text = failure.description();
    FanLog::fans().error("A call to the fan helper failed: {public}", text);
    note("a call to the fan helper failed \u2014 " + text);
    switch (failure.kind) {
    case F::refused:
    case F::invalidated: {
        dropClient();
        const auto registered = currentState();
        if (registered.kind == Kind::ready) {
            if (preset_ != FanPreset::automatic && !retriedConnection_) {
                retriedConnection_ = true;
                setState(State::of(Kind::starting));
                after(2.0, [this] { sync(); });
                return;
            }
            setState(State::needsReinstall(
                failure.kind == F::refused
                    ? "The fan helper on this computer refused this copy of Pellory: it serves only the Pellory "
                      "program installed with it, and this copy is another build or another install. Use the Pellory "
                      "installed with the helper, or reinstall the helper from this copy."
                    : "The system has the fan helper allowed, but did not start it for this copy of Pellory. Reinstall "
                      "the helper from this one."));
        } else {
            setState(registered);
        }
        break;
    }
    case F::helperNotTrusted:
        dropClient();
        setState(State::needsReinstall(text));
        break;
    default: setState(State::unavailable(text)); break;
    }
    if (state_.kind == Kind::needsReinstall) reinstallReason_ = state_.text;
    if (preset_ != FanPreset::automatic) {
        refuse(RefusalStep::call, text, "Boost stopped",
               std::string(refusalLogVerb(wasBoosting)) + " \u2014 call: " + text);
        sync();
    }
}

FanController::State FanController::currentState() const {
    if (!bundle_) return State::of(Kind::onlyInInstalledApp);
    return J::registeredState(service_, isUnsupported_, reinstallReason_);
}

// The last status stays: after an idle disconnect it still says whether fans this program set
// are owed a hand-back, which keeps a reinstall from replacing a helper that holds them.
void FanController::dropClient() {
    if (client_) client_->invalidate();
    client_.reset();
    helperVerified_ = false;
    hasRequest_ = false;
    withdrewAgain_ = false;
    if (pollTask_) {
        pollTask_->cancel();
        pollTask_.reset();
    }
}

// ---- reinstalling ----------------------------------------------------------------------------

void FanController::reinstall(bool verifyHandBack, ThenBool then) {
    if (!fromAdministratorsFolder()) return then(false);
    auto decide = [this, verifyHandBack, then](bool asked, std::optional<Status> fresh) {
        if (asked && !fresh && verifyHandBack) {
            giveUp(State::unavailable("The fan helper did not say whether it had handed the fans back, so it was left "
                                      "in place."),
                   RefusalStep::reinstall);
            return then(false);
        }
        const auto known = fresh ? fresh : status_;
        if (known && J::owesHandBack(*known)) {
            absorb(*known, false);
            const std::string reason =
                known->controlling
                    ? "The fan helper is holding the fans, so it was left in place. Try again once it has handed "
                      "them back."
                    : "The fan helper still has fans in manual mode, so it was left in place. Hand them back first, "
                      "then reinstall it.";
            if (isOneOf(state_, {Kind::boosting, Kind::starting})) {
                assign(notice_, std::optional<std::string>(reason));
                note("fan helper left in place \u2014 " + reason);
            } else {
                refuse(RefusalStep::reinstall, reason, "The fan helper was left in place",
                       "boost did not start \u2014 reinstall: " + reason);
            }
            return then(false);
        }
        dropClient();
        installer_->unregister(weakly<std::expected<void, HelperInstallerError>>([this, then](auto removed) {
            if (!removed && removed.error().kind == HelperInstallerError::Kind::cancelled)
                return reinstallCancelled(then);
            if (!removed) FanLog::fans().notice("Unregistering the fan helper: {public}", removed.error().message);
            reregister(0, std::nullopt, then);
        }));
    };
    if (auto client = client_) {
        paced<Status>([client](auto completion) { client->status(std::move(completion)); },
                      weakly<Result<Status>>([decide](Result<Status> answer) {
                          decide(true, answer ? std::optional<Status>(*answer) : std::nullopt);
                      }));
        return;
    }
    decide(false, std::nullopt);
}

void FanController::reregister(std::size_t attempt, std::optional<HelperInstallerError> lastError, ThenBool then) {
    auto go = [this, attempt, then] {
        installer_->registerHelper(weakly<std::expected<void, HelperInstallerError>>([this, attempt,
                                                                                      then](auto registered) {
            std::optional<HelperInstallerError> error;
            if (!registered) error = registered.error();
            // The user said no to the password: asking again at once would only nag.
            if (error && error->kind == HelperInstallerError::Kind::cancelled) return reinstallCancelled(then);
            settledStatus([this, attempt, then, error](const platform::ServiceState& service) {
                const auto status = service.status;
                if (!isSettled(status) && attempt < std::size(reregisterRetries))
                    return reregister(attempt + 1, error, then);
                note("reinstalled the fan helper \u2014 now " +
                     std::string(J::title(J::registeredState(service, false, std::nullopt))));
                if (status == ServiceStatus::requiresApproval) {
                    setState(J::registeredState(service, false, std::nullopt));
                    installer_->openLoginItems();
                    const auto reason = approvalSentence(state_);
                    assign(lastRefusal_, std::optional<Refusal>(Refusal{RefusalStep::approval, reason}));
                    assign(notice_, std::optional<std::string>(reason));
                    note("boost did not start \u2014 approval: " + reason);
                    if (preset_ != FanPreset::automatic && onNotice)
                        onNotice("Allow Pellory's fan helper", "Boost starts as soon as the fan helper is allowed.");
                    awaitApproval();
                    return then(false);
                }
                if (status == ServiceStatus::enabled) {
                    enabledSteps();
                    return then(true);
                }
                giveUp(State::unavailable("The system did not reinstall the fan helper: " +
                                          (error ? error->message : std::string("it did not say why."))),
                       RefusalStep::reinstall);
                then(false);
            });
        }));
    };
    if (attempt == 0) return go();
    const double wait = reregisterRetries[attempt - 1];
    FanLog::fans().notice("Registering the fan helper again in {public} s: {public}", wait,
                          lastError ? lastError->message : std::string("it did not take"));
    after(wait, go);
}

void FanController::reinstallCancelled(ThenBool then) {
    // The removal went through before the password was declined: the registration is read again.
    readService([this, then](const platform::ServiceState&) {
        setState(currentState());
        if (preset_ == FanPreset::automatic)
            note("fan helper reinstall \u2014 cancelled");
        else
            refuse(RefusalStep::reinstall, "Reinstalling the fan helper was cancelled, so the fans stay on automatic.");
        then(false);
    });
}

// ---- installing, approval and identity ---------------------------------------------------------

bool FanController::fromAdministratorsFolder() {
    // pkexec runs this copy's own pellory-services as root: one the user can change would run
    // whatever the user put there.
    if (!options_.onlyFromAdministratorsFolder || !bundle_ ||
        platform::InstallLayout::isAdministratorsFolder(bundle_->helperURL.parent_path()))
        return true;
    giveUp(State::unavailable(platform::InstallLayout::administratorsFolderRefusal("fan helper")),
           RefusalStep::install);
    return false;
}

void FanController::hasFansToBoost(ThenBool then) {
    auto decide = [this, then] {
        if (!hasFans_ || *hasFans_ || preset_ == FanPreset::automatic) return then(true);
        refuse(RefusalStep::fans, std::string(J::describe(FanReason::fanless)));
        then(false);
    };
    if (hasFans_) return decide();
    readFans(readHasFans_, [this, decide](std::optional<bool> answer) {
        hasFans_ = answer;
        decide();
    });
}

void FanController::ensureInstalled(const FanHelperBundle& bundle, ThenBool then) {
    auto decide = [this, bundle, then](const platform::ServiceState& service) {
        const auto status = service.status;
        switch (status) {
        case ServiceStatus::enabled: enabledSteps(); return then(true);
        case ServiceStatus::requiresApproval: approvalSteps(false); return then(false);
        case ServiceStatus::notRegistered:
        case ServiceStatus::notFound:
            if (!registeredThisLaunch_) return registrationSteps(bundle, then);
            return helperDisprovesStatus(bundle, [this, then](bool disproved) {
                if (disproved) return then(true);
                giveUp(State::needsReinstall("Pellory installed the fan helper earlier in this session and the system "
                                             "no longer has a record of it. Reinstall it from this copy, or quit and "
                                             "reopen Pellory."),
                       RefusalStep::install);
                then(false);
            });
        }
        giveUp(J::registeredState(status, false, std::nullopt), RefusalStep::install);
        then(false);
    };
    readService([this, decide](const platform::ServiceState& service) {
        if (registeredThisLaunch_ && !isSettled(service.status)) return settledStatus(decide);
        decide(service);
    });
}

void FanController::enabledSteps() {
    if (isOneOf(state_, {Kind::unavailable, Kind::notInstalled, Kind::needsApproval}))
        setState(settled(State::of(Kind::ready)));
}

void FanController::approvalSteps(bool always) {
    setState(J::registeredState(service_, false, std::nullopt));
    const bool first = !approvalTask_;
    const bool show = always || first;
    if (show) installer_->openLoginItems();
    const auto reason = approvalSentence(state_);
    assign(lastRefusal_, std::optional<Refusal>(Refusal{RefusalStep::approval, reason}));
    assign(notice_, std::optional<std::string>(reason));
    note("boost did not start \u2014 approval: " + reason);
    if (show && onNotice) onNotice("Allow Pellory's fan helper", "Boost starts as soon as the fan helper is allowed.");
    awaitApproval();
}

void FanController::registrationSteps(const FanHelperBundle& bundle, ThenBool then) {
    registeredThisLaunch_ = true;
    installer_->registerHelper(weakly<std::expected<void, HelperInstallerError>>([this, bundle, then](auto registered) {
        if (!registered && registered.error().kind == HelperInstallerError::Kind::cancelled) {
            // The user said no: nothing was registered, and the next boost asks again.
            registeredThisLaunch_ = false;
            return readService([this, then](const platform::ServiceState&) {
                setState(currentState());
                if (preset_ == FanPreset::automatic)
                    note("fan helper install \u2014 cancelled");
                else
                    refuse(RefusalStep::install,
                           "Installing the fan helper was cancelled, so the fans stay on automatic.");
                then(false);
            });
        }
        std::optional<std::string> error;
        if (!registered) error = registered.error().message;
        settledStatus([this, bundle, then, error](const platform::ServiceState& service) {
            const auto status = service.status;
            note("registered the fan helper \u2014 now " +
                 std::string(J::title(J::registeredState(service, false, std::nullopt))));
            if (status == ServiceStatus::enabled) {
                enabledSteps();
                return then(true);
            }
            if (status == ServiceStatus::requiresApproval) {
                approvalSteps(true);
                return then(false);
            }
            helperDisprovesStatus(bundle, [this, then, error, status](bool disproved) {
                if (disproved) return then(true);
                if (status == ServiceStatus::notFound) {
                    const auto detail = error.value_or("it did not say why");
                    FanLog::fans().error("Registering the fan helper left it unknown to the system: {public}", detail);
                    giveUp(J::unrecognisedCopy(detail), RefusalStep::install);
                } else {
                    const auto detail = error.value_or("the system did not say why.");
                    FanLog::fans().error("Registering the fan helper failed: {public}", detail);
                    giveUp(State::unavailable("The system did not install the fan helper: " + detail),
                           RefusalStep::install);
                }
                then(false);
            });
        });
    }));
}

void FanController::awaitApproval() {
    if (approvalTask_) return;
    approvalTask_ = std::make_shared<Task>();
    approvalStep(approvalTask_, uptime());
}

void FanController::approvalStep(const TaskRef& task, double start) {
    if (uptime() >= start + approvalPollLimit) {
        if (task->cancelled) return;
        approvalTask_.reset();
        if (preset_ != FanPreset::automatic) {
            const std::string reason =
                "Boost was waiting for the fan helper to be allowed. Choose it again once Pellory is allowed.";
            refuse(RefusalStep::approval, reason, "Fans left on automatic",
                   "boost did not start \u2014 approval: " + reason);
        }
        return;
    }
    task->timer = after(approvalPollInterval, [this, weak = std::weak_ptr<Task>(task), start] {
        const auto task = weak.lock();
        if (!task || task->cancelled) return;
        readService([this, task, start](const platform::ServiceState& first) {
            if (task->cancelled) return;
            if (first.status == ServiceStatus::requiresApproval) return approvalStep(task, start);
            settledStatus([this, task, start](const platform::ServiceState& service) {
                if (task->cancelled) return;
                if (service.status == ServiceStatus::requiresApproval) return approvalStep(task, start);
                approvalTask_.reset();
                note("fan helper approval changed \u2014 now " +
                     std::string(J::title(J::registeredState(service, false, std::nullopt))));
                if (state_.kind == Kind::needsApproval)
                    setState(J::registeredState(service, isUnsupported_, reinstallReason_));
                if (preset_ != FanPreset::automatic) sync();
            });
        });
    });
}

void FanController::helperDisprovesStatus(const FanHelperBundle& bundle, ThenBool then) {
    const auto ownHash = CodeIdentity::cdHash(bundle.helperURL);
    auto finish = [this, ownHash, then](std::optional<std::string> answered) {
        if (helloDisprovesStatus(answered, ownHash)) {
            note("the fan helper answered with this copy's hash, so the status saying it is not installed is stale");
            return then(verified());
        }
        if (!helperHello_) dropClient();
        then(false);
    };
    if (helperHello_) return helperHello_(weakly<std::optional<std::string>>(finish));
    if (!ownHash) return then(false);
    auto client = connectedClient();
    if (!client) return then(false);
    paced<FanHelperReply::Hello>(
        [client](auto completion) { client->hello(FanHelperClient::quickDeadline, std::move(completion)); },
        weakly<Result<FanHelperReply::Hello>>([this, finish, then](Result<FanHelperReply::Hello> hello) {
            if (!hello) {
                dropClient();
                return then(false);
            }
            finish(hello->cdhash);
        }));
}

void FanController::ensureCurrentHelper(const FanHelperBundle& bundle, ThenBool then) {
    if (helperVerified_) return then(true);
    const auto ownHash = CodeIdentity::cdHash(bundle.helperURL);
    if (!ownHash) {
        giveUp(State::unavailable("The fan helper inside this copy of Pellory could not be read."),
               RefusalStep::helperIdentity);
        return then(false);
    }
    auto client = connectedClient();
    if (!client) {
        refuse(RefusalStep::connection, noConnection);
        return then(false);
    }
    using Hello = FanHelperReply::Hello;
    const auto own = *ownHash;
    paced<Hello>(
        [client](auto completion) { client->hello(FanHelperClient::quickDeadline, std::move(completion)); },
        weakly<Result<Hello>>([this, client, own, bundle, then](Result<Hello> hello) {
            if (!hello) {
                failed(hello.error(), client);
                return then(false);
            }
            if (hello->cdhash == own) return then(verified());
            note("the running fan helper (build " + hello->build + ") is not this copy's; asking it to step aside");
            if (!J::isAtLeast(bundle.appBuild, hello->build)) {
                giveUp(State::needsReinstall("The fan helper on this computer came with a later version of Pellory "
                                             "(build " +
                                             hello->build + "). " +
                                             "Use that version, or reinstall the helper from this one."),
                       RefusalStep::helperIdentity);
                return then(false);
            }
            paced<Status>(
                [client](auto completion) { client->exitForUpdate(std::move(completion)); },
                weakly<Result<Status>>([this, client, own, then](const Result<Status>& answer) {
                    if (!answer) {
                        failed(answer.error(), client);
                        return then(false);
                    }
                    if (answer->controlling) {
                        absorb(*answer, false);
                        giveUp(state_, RefusalStep::helperIdentity);
                        return then(false);
                    }
                    setState(State::of(Kind::starting));
                    after(exitWait, [this, client, own, then] {
                        paced<Hello>(
                            [client](auto completion) {
                                client->hello(FanHelperClient::respawnDeadline, std::move(completion));
                            },
                            weakly<Result<Hello>>([this, client, own, then](Result<Hello> again) {
                                if (again && again->cdhash == own) return then(verified());
                                if (again || again.error().kind == Failure::Kind::timedOut) {
                                    if (reregisteredThisLaunch_) {
                                        giveUp(State::needsReinstall(
                                                   again ? "The fan helper the system starts belongs to another copy "
                                                           "of Pellory. Reinstall it from this one."
                                                         : "The fan helper did not come back after stepping aside for "
                                                           "this copy of Pellory. Reinstall it from this one."),
                                               RefusalStep::helperIdentity);
                                        return then(false);
                                    }
                                    reregisteredThisLaunch_ = true;
                                    if (!again) dropClient();
                                    return reinstall(static_cast<bool>(again),
                                                     [this, own, then](bool ok) { afterReinstall(own, ok, then); });
                                }
                                failed(again.error(), client);
                                then(false);
                            }));
                    });
                }));
        }));
}

void FanController::afterReinstall(const std::string& ownHash, bool ok, ThenBool then) {
    if (!ok) return then(false);
    auto client = connectedClient();
    if (!client) {
        refuse(RefusalStep::connection, noConnection);
        return then(false);
    }
    using Hello = FanHelperReply::Hello;
    paced<Hello>([client](auto completion) { client->hello(FanHelperClient::quickDeadline, std::move(completion)); },
                 weakly<Result<Hello>>([this, client, ownHash, then](Result<Hello> last) {
                     if (!last) {
                         failed(last.error(), client);
                         return then(false);
                     }
                     if (last->cdhash == ownHash) return then(verified());
                     giveUp(State::needsReinstall("The fan helper is still not this copy's after reinstalling it. "
                                                  "Quit other copies of Pellory, then reinstall it again."),
                            RefusalStep::helperIdentity);
                     then(false);
                 }));
}

bool FanController::verified() {
    helperVerified_ = true;
    retriedConnection_ = false;
    reinstallReason_.reset();
    if (isOneOf(state_, {Kind::unavailable, Kind::needsReinstall, Kind::notInstalled, Kind::needsApproval}))
        setState(State::of(isUnsupported_ ? Kind::unsupportedNeedsFtst : Kind::ready));
    return true;
}

void FanController::refused(FanReason reason, const Status& status) {
    assign(status_, std::optional<Status>(status));
    pendingSince_.reset();
    switch (reason) {
    case FanReason::sleeping: setState(State::of(Kind::starting)); return;
    case FanReason::unsupported:
        isUnsupported_ = true;
        setState(State::of(Kind::unsupportedNeedsFtst));
        break;
    case FanReason::anotherApp: setState(State::of(Kind::anotherAppControls)); break;
    case FanReason::safeHold: setState(State::of(Kind::safeHold)); break;
    default: setState(settled(J::helperState(status))); break;
    }
    const std::string text(J::describe(reason));
    refuse(RefusalStep::helper, text, refusalHeadline(false),
           "boost did not start \u2014 helper (" + std::string(rawValue(reason)) + "): " + text);
    sync();
}

void FanController::giveUp(State state, RefusalStep step) {
    setState(state);
    if (state.kind == Kind::needsReinstall) reinstallReason_ = state.text;
    if (preset_ == FanPreset::automatic) {
        note("fan helper " + std::string(J::rawValue(step)) + " \u2014 " + std::string(J::title(state)));
        return;
    }
    refuse(step, J::explanation(state).value_or(std::string(J::title(state))));
}

// ---- releasing and withdrawing ---------------------------------------------------------------

void FanController::releaseFans(bool announcingSuccess, bool override, Then then) {
    if (!bundle_) return then();
    readService([this, announcingSuccess, override, then](const platform::ServiceState& service) {
        if (service.status != ServiceStatus::enabled) {
            return helperDisprovesStatus(*bundle_, [this, announcingSuccess, override, then](bool disproved) {
                if (!disproved) {
                    setState(currentState());
                    return then();
                }
                releaseCall(announcingSuccess, override, then);
            });
        }
        releaseCall(announcingSuccess, override, then);
    });
}

void FanController::releaseCall(bool announcingSuccess, bool override, Then then) {
    ensureCurrentHelper(*bundle_, [this, announcingSuccess, override, then](bool current) {
        if (!current) return then();
        auto client = connectedClient();
        if (!client) return then();
        using Release = FanHelperReply::ReleaseResult;
        paced<Release>(
            [client, override](auto completion) {
                if (override)
                    client->releaseUnrecordedFans(std::move(completion));
                else
                    client->releaseFans(std::move(completion));
            },
            weakly<Result<Release>>([this, client, announcingSuccess, override, then](Result<Release> result) {
                if (!result) {
                    failed(result.error(), client);
                    return then();
                }
                assign(status_, std::optional<Status>(result->status));
                hasRequest_ = false;
                pendingSince_.reset();
                setState(settled(J::helperState(result->status)));
                if (result->released && !result->fans.empty()) {
                    const std::string text =
                        override ? "Pellory handed the fans back to the system. If another app is still running, it "
                                   "may set them again."
                                 : "Pellory handed the fans back to the system.";
                    assign(notice_, std::optional<std::string>(text));
                    note("handed back fan " + joined(result->fans) + " on request" + (override ? " (override)" : ""));
                    if (announcingSuccess && onNotice) onNotice("Fans back to automatic", text);
                } else if (!result->released) {
                    const std::string text =
                        result->reason ? std::string(J::describe(*result->reason))
                                       : "Another Pellory process is still asking for a boost, so the fans stayed "
                                         "where they are.";
                    assign(notice_, std::optional<std::string>(text));
                    note("hand-back refused \u2014 " +
                         (result->reason ? std::string(rawValue(*result->reason)) : std::string("no reason")));
                    if (onNotice) onNotice("The fans are still not on automatic", text);
                }
                then();
            }));
    });
}

void FanController::withdraw(Then then) {
    if (approvalTask_) {
        approvalTask_->cancel();
        approvalTask_.reset();
    }
    pendingSince_.reset();
    const bool releaseWish = std::exchange(releaseRequested_, false);
    const bool overrideWish = std::exchange(overrideRequested_, false);
    const bool asked = hasRequest_;
    if (asked && client_) {
        auto client = client_;
        paced<Status>(
            [client](auto completion) { client->handBack(std::move(completion)); },
            weakly<Result<Status>>([this, client, releaseWish, overrideWish, asked, then](Result<Status> answer) {
                if (answer) {
                    hasRequest_ = false;
                    withdrewAgain_ = false;
                    absorb(*answer, false);
                    return handBackStep(releaseWish, overrideWish, asked, then);
                }
                // Put the wishes back so a later pass carries them out.
                releaseRequested_ = releaseWish;
                overrideRequested_ = overrideWish;
                failed(answer.error(), client);
                if (hasRequest_ && client_) {
                    if (!withdrewAgain_) {
                        withdrewAgain_ = true;
                        after(2.0, [this] { sync(); });
                    } else {
                        dropClient();
                        if (isOneOf(state_,
                                    {Kind::needsReinstall, Kind::starting, Kind::boosting, Kind::unsupportedNeedsFtst,
                                     Kind::anotherAppControls, Kind::pelloryHoldsFans, Kind::safeHold}))
                            setState(currentState());
                    }
                }
                then();
            }));
        return;
    }
    hasRequest_ = false;
    if (isOneOf(state_, {Kind::unavailable, Kind::onlyInInstalledApp, Kind::notInstalled, Kind::needsApproval,
                         Kind::ready, Kind::starting}))
        setState(currentState());
    handBackStep(releaseWish, overrideWish, asked, then);
}

void FanController::handBackStep(bool releaseWish, bool overrideWish, bool asked, Then then) {
    auto done = [this, then] {
        scheduleDisconnect();
        then();
    };
    if (releaseWish) return releaseFans(true, overrideWish, done);
    auto tail = [this, overrideWish, asked, done] {
        if (canHandBackFans()) return releaseFans(!asked, overrideWish, done);
        done();
    };
    if (status_) return tail();
    readService([this, tail](const platform::ServiceState& service) {
        if (service.status != ServiceStatus::enabled) return tail();
        readFans(readManualFans_, [this, tail](std::optional<bool> answer) {
            if (answer) assign(sawManualFan_, *answer);
            tail();
        });
    });
}

// ---- connection, interruption, polling and idle disconnect -----------------------------------

std::shared_ptr<FanHelperClient> FanController::connectedClient() {
    if (client_) return client_;
    if (!bundle_) return nullptr;
    auto options = options_.clientOptions ? options_.clientOptions(*bundle_) : FanHelperClient::optionsFor(*bundle_);
    // Each event names its connection: one of a connection since dropped or replaced is ignored.
    auto made = std::make_shared<std::weak_ptr<FanHelperClient>>();
    const auto isCurrent = [this, made] { return client_ && made->lock() == client_; };
    client_ = FanHelperClient::make(std::move(options), weakly<>([this, isCurrent] {
                                        if (isCurrent()) helperInterrupted();
                                    }),
                                    weakly<>([this, isCurrent] {
                                        if (isCurrent()) failed(Failure::of(Failure::Kind::invalidated), client_);
                                    }),
                                    weakly<>([this, isCurrent] {
                                        if (isCurrent()) failed(Failure::of(Failure::Kind::refused), client_);
                                    }));
    *made = client_;
    return client_;
}

void FanController::helperInterrupted() {
    helperVerified_ = false;
    const bool wasAsking = hasRequest_;
    const bool believed = isOneOf(state_, {Kind::boosting, Kind::starting});
    hasRequest_ = false;
    if (!wasAsking && believed) note("the fan helper went away while Pellory still believed it had the fans");
    if (preset_ != FanPreset::automatic && wasAsking) {
        const std::string text = "The fan helper stopped unexpectedly and handed the fans back to the system.";
        assign(preset_, FanPreset::automatic);
        pendingSince_.reset();
        assign(notice_, std::optional<std::string>(text));
        assign(lastRefusal_, std::optional<Refusal>(Refusal{RefusalStep::interruption, text}));
        note("boost ended \u2014 interruption: " + text);
        if (onNotice) onNotice("Fans back to automatic", text);
    }
    if (!interruptionPoll_) {
        interruptionPoll_ = std::make_shared<Task>();
        platform::mainQueue().async(weakly<>([this] { pollStatus([this] { interruptionPoll_.reset(); }); }));
    }
}

void FanController::updatePolling() {
    const bool wanted = client_ && (preset_ != FanPreset::automatic ||
                                    isOneOf(state_, {Kind::boosting, Kind::starting, Kind::safeHold}));
    if (wanted) {
        if (!pollTask_) {
            pollTask_ = std::make_shared<Task>();
            pollLoop(pollTask_);
        }
        return;
    }
    if (pollTask_) {
        pollTask_->cancel();
        pollTask_.reset();
    }
    if (client_ && preset_ == FanPreset::automatic && !hasRequest_ && !disconnectTask_ && !syncTask_)
        scheduleDisconnect();
}

void FanController::pollLoop(const TaskRef& task) {
    task->timer = after(statusPollInterval, [this, weak = std::weak_ptr<Task>(task)] {
        const auto task = weak.lock();
        if (!task || task->cancelled) return;
        pollStatus([this, weak] {
            if (const auto task = weak.lock(); task && !task->cancelled) pollLoop(task);
        });
    });
}

void FanController::scheduleDisconnect() {
    if (disconnectTask_) disconnectTask_->cancel();
    if (!client_) return;
    auto task = std::make_shared<Task>();
    disconnectTask_ = task;
    task->timer = after(idleDisconnect, [this, weak = std::weak_ptr<Task>(task)] {
        const auto task = weak.lock();
        if (!task || task->cancelled) return;
        disconnectTask_.reset();
        if (preset_ != FanPreset::automatic || hasRequest_ || syncTask_ ||
            isOneOf(state_, {Kind::boosting, Kind::safeHold, Kind::starting}))
            return;
        dropClient();
        if (isOneOf(state_, {Kind::needsReinstall, Kind::unsupportedNeedsFtst, Kind::anotherAppControls,
                             Kind::pelloryHoldsFans}))
            setState(currentState());
    });
}

}  // namespace pellory
