#pragma once
// Carries out the fan preset the user chose: Auto leaves the fans to the system; Boost 25%,
// Boost 50% and Max ask the privileged fan helper to hold them faster. It installs the helper,
// waits for the user to allow it, proves the running helper is this copy's, asks for the boost,
// watches the helper's status and hands the fans back. Main thread only; every wait is a timer on
// the main queue and every helper call and read of the helper's service completes there, so one
// sync pass runs at a time.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CoreKit/bindings/FanPreset.h"
#include "FanKit/DaemonInstaller.h"
#include "FanKit/FanHelperClient.h"
#include "FanKit/FanJudgments.h"
#include "FanKit/FanMonitor.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "fanshared/FanHelperReply.h"

namespace pellory {

class DiagnosticLog;

struct FanControllerOptions {
    DiagnosticLog* log = nullptr;  // where the "fans" notes go; none writes none
    // How a connection reaches the helper; the helper's own socket when unset.
    std::function<FanHelperClient::Options(const FanHelperBundle&)> clientOptions;
    // Installs, removes and switches on the helper (each behind the administrator's password) only
    // from a copy in /usr or /opt. The program's own controller sets it; tests run helpers from
    // their build folders through stand-in services.
    bool onlyFromAdministratorsFolder = false;
};

class FanController : public std::enable_shared_from_this<FanController> {
public:
    using State = FanJudgments::State;
    using RefusalStep = FanJudgments::RefusalStep;
    using Refusal = FanJudgments::Refusal;
    // Callable from any thread; none when the fans cannot be read.
    using ReadFans = std::function<std::optional<bool>()>;
    // Answers, on the main thread, with the running helper's digest (tests only).
    using HelperHello = std::function<void(std::function<void(std::optional<std::string>)>)>;
    using Notice = std::function<void(const std::string& title, const std::optional<std::string>& detail)>;

    static constexpr double approvalPollInterval = 2.0;
    static constexpr double approvalPollLimit = 120.0;
    static constexpr double statusPollInterval = 5.0;
    static constexpr double minimumCallSpacing = 0.25;
    static constexpr double startGrace = 15.0;
    static constexpr double exitWait = 1.5;
    static constexpr double reregisterRetries[] = {0.5, 1.0, 2.0};
    static constexpr double idleDisconnect = 60.0;
    static constexpr double statusSettleInterval = 0.25;
    static constexpr int statusSettleReads = 8;
    static constexpr double statusSettleWindow = statusSettleInterval * statusSettleReads;
    static constexpr std::string_view handBackAnywayAction = "Hand Back Anyway\u2026";
    static constexpr std::string_view handBackAnywayTitle = "Hand these fans back to the system anyway?";
    static constexpr std::string_view handBackAnywayConfirm = "Hand Back Anyway";
    static constexpr std::string_view handBackAnywayDetail =
        "Pellory has no record of setting these fans, so another app is probably controlling them and may simply set "
        "them again. Quitting that app is the fix that lasts.\n\nThis hands the fans back and does nothing else. "
        "Pellory parks each one at the speed the chip's own temperature calls for \u2014 never off, and never below "
        "that \u2014 then writes the fan mode back to automatic and reads it back. It starts no boost and sets no "
        "speed of your choosing.";

    using Options = FanControllerOptions;

    // The program's controller: the helper's service through the installed platform, this copy's
    // helper, and the fans read through `transport`.
    static std::shared_ptr<FanController> make(const FanMonitor::TransportFactory& transport, Options options = {});
    // Settles the first state from the registration; no SMC read, no connection.
    static std::shared_ptr<FanController> make(std::shared_ptr<FanHelperInstaller> installer,
                                               std::optional<FanHelperBundle> bundle, ReadFans hasFans,
                                               ReadFans manualFans, HelperHello helperHello = {}, Options options = {});
    ~FanController();
    FanController(const FanController&) = delete;
    FanController& operator=(const FanController&) = delete;

    // Observable: `changed` fires after any of these changed.
    FanPreset preset() const { return preset_; }
    FanPreset lastBoost() const { return lastBoost_; }
    const State& state() const { return state_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<Refusal>& lastRefusal() const { return lastRefusal_; }
    const std::optional<FanHelperReply::Status>& status() const { return status_; }
    bool requesting() const { return requesting_; }
    platform::Signal<> changed;

    std::string stateTitle() const;
    bool isControllingFans() const;
    std::string activityTitle(bool spinningUp) const;
    std::optional<std::string> explanation() const;
    bool canBoost() const;
    bool canHandBackFans() const;
    bool canHandBackAnyway() const;

    // Shows a warning (title, detail); set once by the owner.
    Notice onNotice;

    // Commands.
    void select(FanPreset choice);
    void refresh();
    void handBackFans();
    // After the user confirmed handBackAnywayTitle.
    void handBackFansAnyway();
    void reinstallHelper();
    void openLoginItems();
    // The program ends: closes the connection, which is what tells the helper to hand back the
    // fans it holds for this process. Nothing runs afterwards.
    void quit();

    // Shared judgments.
    static bool isSettled(platform::ServiceStatus status);
    static bool announcesSafeHold(const State& was, FanPreset preset);
    static bool boostDisproves(const std::optional<Refusal>& refusal);
    static bool canHandBackAnyway(const FanHelperReply::Status& status);
    static bool helloDisprovesStatus(const std::optional<std::string>& hello,
                                     const std::optional<std::string>& bundled);
    static std::optional<FanRelease> release(const std::optional<FanRelease>& record,
                                             const std::optional<platform::WallTime>& askedAt);
    static std::string_view refusalHeadline(bool ended);
    static std::string_view refusalLogVerb(bool ended);
    static bool notesTakeover(const State& state, const std::optional<FanPreset>& noted, FanPreset preset);
    static std::string letGoNote(std::optional<FanReason> reason, const std::optional<FanRelease>& release);
    static std::string safeHoldNote(std::optional<FanReason> reason, const std::optional<FanRelease>& release);
    // Whether the computer has fans / any fan is in manual mode, over a fresh reader; none when
    // the fans cannot be read.
    static std::optional<bool> readHasFans(const FanMonitor::TransportFactory& transport);
    static std::optional<bool> readManualFans(const FanMonitor::TransportFactory& transport);

private:
    struct Task;
    using TaskRef = std::shared_ptr<Task>;
    using Then = std::function<void()>;
    using ThenBool = std::function<void(bool)>;
    using ThenStatus = std::function<void(platform::ServiceState)>;
    template <class T>
    using Result = FanHelperClient::Result<T>;

    FanController(std::shared_ptr<FanHelperInstaller> installer, std::optional<FanHelperBundle> bundle,
                  ReadFans hasFans, ReadFans manualFans, HelperHello helperHello, Options options);

    template <class... Args, class F>
    std::function<void(Args...)> weakly(F body);
    std::shared_ptr<platform::Cancellable> after(double seconds, Then then);
    // Reads the fans on fanHelperQueue(); `then` runs while the controller lives.
    void readFans(const ReadFans& read, std::function<void(std::optional<bool>)> then);
    template <class T>
    void paced(std::function<void(FanHelperClient::Completion<T>)> call, FanHelperClient::Completion<T> done);
    template <class T>
    void assign(T& field, T value);
    void setState(State state) { assign(state_, std::move(state)); }
    void note(const std::string& text) const;
    double uptime() const;
    State settled(const State& state) const;
    static bool decidedByHelper(const State& state);

    void noteFanModes();
    void adopt(const platform::ServiceState& service);
    // Reads the helper's service off the main thread and keeps the answer as service_.
    void readService(ThenStatus then);
    void readFirstState();
    void settledStatus(ThenStatus then);
    void settleRead(int read, ThenStatus then);
    void pollStatus(Then done);
    void sync();
    void syncLoop();
    void reconcile(Then then);

    void request(Then then);
    void absorb(const FanHelperReply::Status& status, bool justApplied);
    void safeHoldSteps(const FanHelperReply::Status& status);
    void endedSteps(std::optional<FanReason> reason, const FanHelperReply::Status& status, bool justApplied,
                    const State& next);
    void failed(const FanHelperClient::Failure& failure, const std::shared_ptr<FanHelperClient>& on);
    State currentState() const;
    void dropClient();
    void refuse(RefusalStep step, const std::string& reason, std::string_view headline, const std::string& line);
    void refuse(RefusalStep step, const std::string& reason);

    void reinstall(bool verifyHandBack, ThenBool then);
    void reregister(std::size_t attempt, std::optional<HelperInstallerError> lastError, ThenBool then);
    void reinstallCancelled(ThenBool then);

    // Refuses, before any password prompt, a copy whose own files the user could change.
    bool fromAdministratorsFolder();
    void hasFansToBoost(ThenBool then);
    void ensureInstalled(const FanHelperBundle& bundle, ThenBool then);
    void enabledSteps();
    void approvalSteps(bool always);
    void registrationSteps(const FanHelperBundle& bundle, ThenBool then);
    void awaitApproval();
    void approvalStep(const TaskRef& task, double start);
    void helperDisprovesStatus(const FanHelperBundle& bundle, ThenBool then);
    void ensureCurrentHelper(const FanHelperBundle& bundle, ThenBool then);
    void afterReinstall(const std::string& ownHash, bool ok, ThenBool then);
    bool verified();
    void refused(FanReason reason, const FanHelperReply::Status& status);
    void giveUp(State state, RefusalStep step);

    void releaseFans(bool announcingSuccess, bool override, Then then);
    void releaseCall(bool announcingSuccess, bool override, Then then);
    void withdraw(Then then);
    void handBackStep(bool releaseWish, bool overrideWish, bool asked, Then then);

    std::shared_ptr<FanHelperClient> connectedClient();
    void helperInterrupted();
    void updatePolling();
    void pollLoop(const TaskRef& task);
    void scheduleDisconnect();

    const std::shared_ptr<FanHelperInstaller> installer_;
    const std::optional<FanHelperBundle> bundle_;
    const ReadFans readHasFans_;
    const ReadFans readManualFans_;
    const HelperHello helperHello_;
    const Options options_;

    // The helper's service as last read; not registered before the first read.
    platform::ServiceState service_;
    FanPreset preset_ = FanPreset::automatic;
    FanPreset lastBoost_ = FanPreset::boost50;
    State state_ = State::of(State::Kind::onlyInInstalledApp);
    std::optional<std::string> notice_;
    std::optional<Refusal> lastRefusal_;
    std::optional<FanHelperReply::Status> status_;
    bool requesting_ = false;
    bool sawManualFan_ = false;

    std::optional<bool> hasFans_;
    TaskRef modeReadTask_;
    std::shared_ptr<FanHelperClient> client_;
    bool helperVerified_ = false;
    bool hasRequest_ = false;
    std::optional<FanPreset> notedTakeover_;
    std::optional<double> pendingSince_;
    std::optional<platform::WallTime> askedAt_;
    bool reregisteredThisLaunch_ = false;
    bool registeredThisLaunch_ = false;
    bool releaseRequested_ = false;
    bool overrideRequested_ = false;
    TaskRef refreshTask_;
    bool retriedConnection_ = false;
    bool withdrewAgain_ = false;
    bool reinstallRequested_ = false;
    bool isUnsupported_ = false;
    std::optional<std::string> reinstallReason_;
    double lastCall_ = -std::numeric_limits<double>::infinity();
    bool needsSync_ = false;
    TaskRef syncTask_;
    TaskRef pollTask_;
    TaskRef interruptionPoll_;
    TaskRef approvalTask_;
    TaskRef disconnectTask_;
    platform::Answers fanReads_{fanHelperQueue()};
};

}  // namespace pellory
