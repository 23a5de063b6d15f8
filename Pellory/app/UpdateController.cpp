#include "Pellory/app/UpdateController.h"

#include <string_view>
#include <variant>

#include "CoreKit/logs/Log.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/defaults/Defaults.h"

namespace pellory {
namespace {

// This build carries no updater: it keeps the user's two choices and its last check, and can
// never check, so no update is ever fetched or run.
class StandInUpdater final : public Updater {
public:
    StandInUpdater() : defaults_(platform::Defaults::standard()) {}

    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {
        Log::core().notice("No updater is built into this program; nothing was checked");
    }
    bool automaticallyChecksForUpdates() const override { return defaults_->boolean(checksKey).value_or(false); }
    void setAutomaticallyChecksForUpdates(bool value) override { (void)defaults_->set(checksKey, value); }
    bool automaticallyDownloadsUpdates() const override { return defaults_->boolean(downloadsKey).value_or(false); }
    void setAutomaticallyDownloadsUpdates(bool value) override { (void)defaults_->set(downloadsKey, value); }
    std::optional<platform::WallTime> lastUpdateCheckDate() const override { return std::nullopt; }

private:
    static constexpr std::string_view checksKey = "PelloryUpdaterChecksAutomatically";
    static constexpr std::string_view downloadsKey = "PelloryUpdaterDownloadsAutomatically";
    std::shared_ptr<platform::Defaults> defaults_;
};

}  // namespace

UpdateController::UpdateController(std::shared_ptr<Updater> updater)
    : updater_(updater ? std::move(updater) : std::make_shared<StandInUpdater>()) {
    automaticallyChecks_ = updater_->automaticallyChecksForUpdates();
    automaticallyDownloads_ = updater_->automaticallyDownloadsUpdates();
    lastCheckDate_ = updater_->lastUpdateCheckDate();
}

std::optional<std::string> UpdateController::feedURL() {
    auto bundle = platform::mainBundle();
    if (!bundle) return std::nullopt;
    auto value = bundle->infoValue(feedURLKey);
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&value->storage())) return *text;
    return std::nullopt;
}

bool UpdateController::isFeedConfigured() {
    auto feed = feedURL();
    return feed && feed->starts_with("https://");
}

std::string UpdateController::feedDescription() { return isFeedConfigured() ? *feedURL() : noFeedDescription; }

bool UpdateController::canCheckForUpdates() const { return isFeedConfigured() && updater_->canCheckForUpdates(); }

void UpdateController::checkForUpdates() {
    if (!isFeedConfigured()) {
        Log::core().notice("Update check skipped: no feed configured in this build");
        return;
    }
    updater_->checkForUpdates();
    setLastCheckDate(platform::clock()->now());
}

void UpdateController::setLastCheckDate(std::optional<platform::WallTime> date) {
    if (lastCheckDate_ == date) return;
    lastCheckDate_ = date;
    changed.emit();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool value) {
    const bool differs = automaticallyChecks_ != value;
    automaticallyChecks_ = value;
    updater_->setAutomaticallyChecksForUpdates(value);
    if (differs) changed.emit();
}

void UpdateController::setAutomaticallyDownloadsUpdates(bool value) {
    const bool differs = automaticallyDownloads_ != value;
    automaticallyDownloads_ = value;
    updater_->setAutomaticallyDownloadsUpdates(value);
    if (differs) changed.emit();
}

}  // namespace pellory
