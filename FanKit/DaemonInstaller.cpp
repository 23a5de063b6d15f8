#include "FanKit/DaemonInstaller.h"

#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/FirstToFinish.h"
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

// Hands `done` the first of the answer and the deadline's failure, on the main queue. The gate is
// taken by whichever comes first; the deadline is never cancelled and finds it taken.
struct FirstOfAnswerAndDeadline {
    std::shared_ptr<FirstToFinish> gate = std::make_shared<FirstToFinish>();
    std::shared_ptr<FanHelperInstaller::Done> done;

    FirstOfAnswerAndDeadline(double deadline, HelperInstallerError late, FanHelperInstaller::Done then)
        : done(std::make_shared<FanHelperInstaller::Done>(std::move(then))) {
        platform::mainQueue().asyncAfter(platform::seconds(deadline),
                                         [gate = gate, done = done, late = std::move(late)] {
                                             if (gate->take()) (*done)(std::unexpected(late));
                                         });
    }
    // On the main thread.
    void answer(const Result& result) const {
        if (gate->take()) (*done)(result);
    }
};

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

std::shared_ptr<platform::WorkQueue> fanHelperQueue() {
    static const auto shared = std::make_shared<platform::WorkQueue>("fan helper service", platform::Qos::userInitiated);
    return shared;
}

DaemonInstaller::DaemonInstaller(std::shared_ptr<platform::SystemService> service)
    : service_(std::move(service)), answers_(fanHelperQueue()) {}

std::shared_ptr<DaemonInstaller> DaemonInstaller::make() {
    return std::make_shared<DaemonInstaller>(platform::systemServices()->service(FanHelperIdentity::unitName));
}

void DaemonInstaller::readStatus(StatusDone done) {
    // systemctl answers in its own time: never on the main thread.
    answers_.ask([service = service_] { return service->state(); }, std::move(done));
}

void DaemonInstaller::registerHelper(Done done) {
    // The system may ask for a password and wait for the user: never on the main thread.
    FirstOfAnswerAndDeadline first(registerDeadline, HelperInstallerError::registerTimedOut(), std::move(done));
    answers_.write([service = service_] { return mapped(service->registerService()); },
                   [first](const Result& result) { first.answer(result); });
}

void DaemonInstaller::unregister(Done done) {
    // The removal is asked in turn after what was asked before; the system answers it on a thread
    // of its choosing.
    FirstOfAnswerAndDeadline first(unregisterDeadline, HelperInstallerError::unregisterTimedOut(), std::move(done));
    answers_.write(
        [service = service_, first] {
            service->unregisterService([first](const std::expected<void, platform::ServiceError>& result) {
                platform::mainQueue().async([first, result = mapped(result)] { first.answer(result); });
            });
        },
        [] {});
}

void DaemonInstaller::openLoginItems() { service_->openApproval(); }

}  // namespace pellory
