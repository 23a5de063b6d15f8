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

}  // namespace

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

platform::ServiceStatus DaemonInstaller::status() { return service_->status(); }

void DaemonInstaller::registerHelper(Done done) {
    // The system may ask for a password and wait for the user: never on the main thread.
    platform::GlobalQueue::shared(platform::Qos::userInitiated)
        .async([service = service_, done = std::move(done)]() mutable {
            auto result = mapped(service->registerService());
            platform::mainQueue().async([done = std::move(done), result = std::move(result)] { done(result); });
        });
}

void DaemonInstaller::unregister(Done done) {
    auto gate = std::make_shared<FirstToFinish>();
    auto shared = std::make_shared<Done>(std::move(done));
    // The deadline is scheduled first and never cancelled: it fires and finds the gate taken.
    platform::GlobalQueue::shared(platform::Qos::defaultQos)
        .asyncAfter(platform::seconds(unregisterDeadline), [gate, shared] {
            if (!gate->take()) return;
            platform::mainQueue().async(
                [shared] { (*shared)(std::unexpected(HelperInstallerError::unregisterTimedOut())); });
        });
    service_->unregisterService([gate, shared](std::expected<void, platform::ServiceError> result) {
        if (!gate->take()) return;
        platform::mainQueue().async([shared, result = mapped(result)] { (*shared)(result); });
    });
}

void DaemonInstaller::openLoginItems() { service_->openApproval(); }

}  // namespace pellory
