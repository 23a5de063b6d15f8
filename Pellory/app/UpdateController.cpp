#include "Pellory/app/UpdateController.h"

#include <string_view>
#include <utility>

#include "CoreKit/logs/Log.h"
#include "PlatformKit/defaults/Defaults.h"

namespace pellory {
namespace {

constexpr std::string_view updateChecksKey = "PelloryUpdaterChecksAutomatically";
constexpr std::string_view updateDownloadsKey = "PelloryUpdaterDownloadsAutomatically";

UpdateState stateAfterUpdateError(const platform::PackageUpdateError& error) {
    switch (error.kind) {
    case platform::PackageUpdateError::Kind::notPackaged:
        return {UpdateStatus::notPackaged, std::nullopt, error.sentence};
    case platform::PackageUpdateError::Kind::serviceMissing:
        return {UpdateStatus::unavailable, std::nullopt, error.sentence};
    case platform::PackageUpdateError::Kind::failed: break;
    }
    return {UpdateStatus::failed, std::nullopt, error.sentence};
}

}  // namespace

UpdateController::UpdateController(std::shared_ptr<platform::PackageUpdates> packages)
    : packages_(packages ? std::move(packages) : platform::installedPackageUpdates()) {
    if (!packages_) state_ = {UpdateStatus::unavailable, std::nullopt, noPackageManagerSentence};
    auto defaults = platform::Defaults::standard();
    automaticallyChecks_ = defaults->boolean(updateChecksKey).value_or(false);
    automaticallyDownloads_ = defaults->boolean(updateDownloadsKey).value_or(false);
}

std::string UpdateController::statusText(const UpdateState& state) {
    const std::string version = state.update ? state.update->version : std::string();
    switch (state.status) {
    case UpdateStatus::idle: return {};
    case UpdateStatus::checking: return "Asking the package manager for updates…";
    case UpdateStatus::available: return "Pellory " + version + " is available.";
    case UpdateStatus::upToDate: return "Pellory is up to date.";
    case UpdateStatus::installing: return "Installing Pellory " + version + "…";
    case UpdateStatus::installed:
        return "Pellory " + version + " is installed; quit Pellory and open it again to use it.";
    case UpdateStatus::notPackaged:
    case UpdateStatus::unavailable:
    case UpdateStatus::failed: return state.reason;
    }
    return {};
}

bool UpdateController::canCheckForUpdates() const {
    switch (state_.status) {
    case UpdateStatus::checking:
    case UpdateStatus::installing:
    case UpdateStatus::notPackaged: return false;
    case UpdateStatus::unavailable: return packages_ != nullptr;
    default: return true;
    }
}

void UpdateController::checkForUpdates() {
    if (!canCheckForUpdates()) {
        Log::core().notice("Update check skipped: {public}", statusText(state_));
        return;
    }
    setState({UpdateStatus::checking, std::nullopt, {}});
    answers_.ask([packages = packages_] { return packages->findUpdate(); },
                 [this](std::expected<std::optional<platform::PackageVersion>, platform::PackageUpdateError> answer) {
                     if (!answer) {
                         Log::core().error("Update check failed: {public}", answer.error().sentence);
                         setState(stateAfterUpdateError(answer.error()));
                         return;
                     }
                     setLastCheckDate(platform::clock()->now());
                     setState(*answer ? UpdateState{UpdateStatus::available, **answer, {}}
                                      : UpdateState{UpdateStatus::upToDate, std::nullopt, {}});
                 });
}

void UpdateController::installUpdate() {
    if (!canInstallUpdate()) return;
    const auto update = *state_.update;
    setState({UpdateStatus::installing, update, {}});
    answers_.write([packages = packages_, update] { return packages->install(update); },
                   [this, update](std::expected<void, platform::PackageUpdateError> answer) {
                       if (!answer) {
                           Log::core().error("Installing the update failed: {public}", answer.error().sentence);
                           setState(stateAfterUpdateError(answer.error()));
                           return;
                       }
                       Log::core().notice("The package manager installed Pellory {public}", update.version);
                       setState({UpdateStatus::installed, update, {}});
                   });
}

void UpdateController::setState(UpdateState state) {
    if (state_ == state) return;
    state_ = std::move(state);
    changed.emit();
}

void UpdateController::setLastCheckDate(std::optional<platform::WallTime> date) {
    if (lastCheckDate_ == date) return;
    lastCheckDate_ = date;
    changed.emit();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool value) {
    const bool differs = automaticallyChecks_ != value;
    automaticallyChecks_ = value;
    (void)platform::Defaults::standard()->set(updateChecksKey, value);
    if (differs) changed.emit();
}

void UpdateController::setAutomaticallyDownloadsUpdates(bool value) {
    const bool differs = automaticallyDownloads_ != value;
    automaticallyDownloads_ = value;
    (void)platform::Defaults::standard()->set(updateDownloadsKey, value);
    if (differs) changed.emit();
}

}  // namespace pellory
