#pragma once
// A system service of ours (a privileged daemon the program ships): its registration status and
// whether it runs, registering it, removing it and showing where the user allows it. Reading asks
// the service manager and registering may wait for the user (an administrator's password), so
// neither is ever called on the main thread.
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/loginitem/LoginItemService.h"

namespace pellory::platform {

// Not registered, enabled, requires approval, not found; other raw values can arrive (a status
// this program does not know) and callers must expect them.
using ServiceStatus = LoginItemStatus;

// The status, and why a service that should run does not. Only a running service reads as
// enabled; one that is registered but not running (stopped, crashed, held by its start limit,
// masked, still starting) reads as requires approval, since switching it on is what it needs,
// with `notRunning` saying why.
struct ServiceState {
    ServiceStatus status = ServiceStatus::notRegistered;
    // The rest of a sentence after the service's name: "stopped: it crashed (signal SEGV)".
    std::optional<std::string> notRunning;

    // A complete sentence about `subject` ("The fan helper"); none while nothing is wrong.
    std::optional<std::string> sentence(std::string_view subject) const;
    friend bool operator==(const ServiceState&, const ServiceState&) = default;
};

struct ServiceError {
    enum class Kind {
        failed,     // the system refused or failed; `message` says why
        cancelled,  // the user dismissed the request for authorisation
    };
    Kind kind = Kind::failed;
    std::string message;  // a complete English sentence

    static ServiceError failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static ServiceError cancelled();
    std::string description() const { return message; }
    friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

class SystemService {
public:
    using Completion = std::function<void(std::expected<void, ServiceError>)>;

    // How long registering or removing waits for the administrator's password: the same for both.
    static constexpr double passwordWait = 120.0;

    virtual ~SystemService() = default;
    // Read fresh on every call; blocks while the service manager answers.
    virtual ServiceState state() = 0;
    ServiceStatus status() { return state().status; }
    // Blocks until the system (and the user, when it asks) has answered, passwordWait at most.
    virtual std::expected<void, ServiceError> registerService() = 0;
    // Returns at once; `completion` runs once on a thread of the service's choosing, or never
    // when the system does not answer. The password is waited for as long as registering does.
    virtual void unregisterService(Completion completion) = 0;
    // Shows the user where the service is allowed; returns at once.
    virtual void openApproval() = 0;
};

// Makes the service object for one of our units.
class SystemServices {
public:
    virtual ~SystemServices() = default;
    virtual std::shared_ptr<SystemService> service(std::string_view unitName) = 0;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<SystemServices> systemServices();
void installSystemServices(std::shared_ptr<SystemServices> services);
// The installed backend, or none.
std::shared_ptr<SystemServices> installedSystemServices();

// Scriptable from tests. Thread-safe. Reading and registering report a call on the main thread
// (see MainThreadGuard.h), as the real service's would.
class SimSystemService final : public SystemService {
public:
    // Each state() call takes the next queued state, which then stays; with nothing queued it
    // answers the current one.
    ServiceState state() override;
    // Without a scripted outcome, registering makes the status `afterRegister` (enabled).
    std::expected<void, ServiceError> registerService() override;
    // Held until the test answers it (answerUnregister), unless answered at once is set.
    void unregisterService(Completion completion) override;
    void openApproval() override;

    void setStatus(ServiceStatus status);
    void setState(ServiceState state);
    void queueStatuses(std::vector<ServiceStatus> statuses);
    void queueStates(std::vector<ServiceState> states);
    // The outcomes of the next registrations, in order; each leaves the status as given.
    struct RegisterOutcome {
        std::expected<void, ServiceError> result;
        ServiceStatus after = ServiceStatus::enabled;
        std::optional<std::string> notRunning;  // why it is not running afterwards
    };
    void queueRegisterOutcomes(std::vector<RegisterOutcome> outcomes);
    // Unregistering completes at once with `result` (status notRegistered on success); none holds
    // the completion for answerUnregister.
    void setUnregisterAnswer(std::optional<std::expected<void, ServiceError>> result);
    // Answers the held unregister calls; false when none was held.
    bool answerUnregister(std::expected<void, ServiceError> result);

    int statusReads() const;
    int registerCalls() const;
    int unregisterCalls() const;
    int approvalsOpened() const;

private:
    mutable std::mutex mutex_;
    ServiceState current_;
    std::deque<ServiceState> queued_;
    std::deque<RegisterOutcome> registerOutcomes_;
    std::optional<std::expected<void, ServiceError>> unregisterAnswer_ = std::expected<void, ServiceError>{};
    std::vector<Completion> heldUnregisters_;
    int statusReads_ = 0;
    int registerCalls_ = 0;
    int unregisterCalls_ = 0;
    int approvalsOpened_ = 0;
};

}  // namespace pellory::platform
