#include "PlatformKit/updates/SimPackageUpdates.h"

#include <utility>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform::testing {

void SimPackageUpdates::answerChecks(CheckAnswer answer) {
    std::lock_guard lock(mutex_);
    checkAnswer_ = std::move(answer);
}

void SimPackageUpdates::answerInstalls(InstallAnswer answer) {
    std::lock_guard lock(mutex_);
    installAnswer_ = std::move(answer);
}

int SimPackageUpdates::checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
}

std::vector<PackageVersion> SimPackageUpdates::installs() const {
    std::lock_guard lock(mutex_);
    return installs_;
}

SimPackageUpdates::CheckAnswer SimPackageUpdates::findUpdate() {
    expectOffMainThread("Asking the package manager for updates");
    std::lock_guard lock(mutex_);
    ++checks_;
    return checkAnswer_;
}

SimPackageUpdates::InstallAnswer SimPackageUpdates::install(const PackageVersion& update) {
    expectOffMainThread("Installing an update through the package manager");
    std::lock_guard lock(mutex_);
    installs_.push_back(update);
    return installAnswer_;
}

}  // namespace pellory::platform::testing
