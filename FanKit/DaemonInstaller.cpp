#include "FanKit/DaemonInstaller.h"

#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/FirstToFinish.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "fanshared/FanHelperIdentity.h"

namespace pellory {

namespace {

using Result = std::expected<void, HelperInstallerError>;

Result mapped(const std::expected<void, platform::ServiceError>& result) {
    if (result) return {};
    return std::unexpected(HelperInstallerError::from(result.error()));
}

using platform::FirstToFinish;

// Runs `done` on the main queue with the first of `ask`'s answer and the deadline's failure.
void firstOfAnswerAndDeadline(double deadline, HelperInstallerError late,
                              const std::function<void(std::function<void(Result)>)>& ask,
                              FanHelperInstaller::Done done) {
    auto gate = std::make_shared<FirstToFinish>();
    auto shared = std::make_shared<FanHelperInstaller::Done>(std::move(done));
    // The deadline is scheduled first and never cancelled: it fires and finds the gate taken.
    platform::GlobalQueue::shared(platform::Qos::defaultQos)
        .asyncAfter(platform::seconds(deadline), [gate, shared, late = std::move(late)] {
            if (!gate->take()) return;
            platform::mainQueue().async([shared, late] { (*shared)(std::unexpected(late)); });
        });
    ask([gate, shared](Result result) {
        if (!gate->take()) return;
        platform::mainQueue().async([shared, result = std::move(result)] { (*shared)(result); });
    });
}

}  // namespace

HelperInstallerError HelperInstallerError::registerTimedOut() {
    return {Kind::timedOut, "The system did not answer when Pellory asked it to install the fan helper."};
}

HelperInstallerError HelperInstallerError::unregisterTimedOut() {
    return {Kind::timedOut, "The system did not answer when Pellory asked it to remove the fan helper."};
}

HelperInstallerError HelperInstallerError::from(const platform::ServiceError& error) {
    return {error.kind == platform::ServiceError::Kind::cancelled ? Kind::cancelled : Kind::failed, error.message};
}

DaemonInstaller::DaemonInstaller(std::shared_ptr<platform::SystemService> service) : service_(std::move(service)) {}

std::shared_ptr<DaemonInstaller> DaemonInstaller::make() {
    return std::make_shared<DaemonInstaller>(platform::systemServices()->service(FanHelperIdentity::unitName));
}

void DaemonInstaller::readStatus(StatusDone done) {
    // systemctl answers in its own time: never on the main thread.
    platform::GlobalQueue::shared(platform::Qos::userInitiated)
        .async([service = service_, done = std::move(done)]() mutable {
            auto state = service->state();
            platform::mainQueue().async([done = std::move(done), state = std::move(state)] { done(state); });
        });
}

void DaemonInstaller::registerHelper(Done done) {
    // The system may ask for a password and wait for the user: never on the main thread.
    firstOfAnswerAndDeadline(
        registerDeadline, HelperInstallerError::registerTimedOut(),
        [service = service_](std::function<void(Result)> answer) {
            platform::GlobalQueue::shared(platform::Qos::userInitiated).async([service, answer = std::move(answer)] {
                answer(mapped(service->registerService()));
            });
        },
        std::move(done));
}

void DaemonInstaller::unregister(Done done) {
    firstOfAnswerAndDeadline(
        unregisterDeadline, HelperInstallerError::unregisterTimedOut(),
        [service = service_](std::function<void(Result)> answer) {
            service->unregisterService(
                [answer = std::move(answer)](std::expected<void, platform::ServiceError> result) {
                    answer(mapped(result));
                });
        },
        std::move(done));
}

void DaemonInstaller::openLoginItems() { service_->openApproval(); }

}  // namespace pellory
