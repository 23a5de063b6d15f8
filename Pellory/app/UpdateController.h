#pragma once
// The one door to the program's updates, which on Linux are the package manager's: a check asks
// it whether a newer build of the program's package is available, and an install has it install
// that build (it asks for an administrator's password itself). The package manager is asked on a
// work queue; its answers are taken here, on the main thread, in the order asked.
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/updates/PackageUpdates.h"

namespace pellory {

enum class UpdateStatus {
    idle,  // not checked since launch
    checking,
    available,  // `update` is newer than this copy
    upToDate,
    installing,   // `update`
    installed,    // `update`, used from the next launch
    notPackaged,  // this copy did not come from the package; `reason` says so
    unavailable,  // no package manager to ask; `reason` says why
    failed,       // `reason` says what went wrong
};

struct UpdateState {
    UpdateStatus status = UpdateStatus::idle;
    std::optional<platform::PackageVersion> update;
    std::string reason;
    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

class UpdateController {
public:
    static constexpr const char* noPackageManagerSentence =
        "This build has no package manager to ask, so it cannot check for updates.";

    // Null: the package manager installed for the program (none: updates are unavailable).
    explicit UpdateController(std::shared_ptr<platform::PackageUpdates> packages = nullptr);

    const UpdateState& state() const { return state_; }
    // One sentence for the state ("Pellory 1.4.0-1 is available.").
    static std::string statusText(const UpdateState& state);

    // False without a package manager, or once it is known this copy is not the packaged one.
    bool offersUpdates() const { return packages_ && state_.status != UpdateStatus::notPackaged; }
    bool canCheckForUpdates() const;
    void checkForUpdates();
    bool canInstallUpdate() const { return state_.status == UpdateStatus::available; }
    void installUpdate();

    const std::optional<platform::WallTime>& lastCheckDate() const { return lastCheckDate_; }
    void setLastCheckDate(std::optional<platform::WallTime> date);
    // The user's choices, kept for the preferences; the system's software updates decide when
    // the package manager checks and downloads on its own.
    bool automaticallyChecksForUpdates() const { return automaticallyChecks_; }
    void setAutomaticallyChecksForUpdates(bool value);
    bool automaticallyDownloadsUpdates() const { return automaticallyDownloads_; }
    void setAutomaticallyDownloadsUpdates(bool value);

    // Emitted on the main thread after an observable value changed.
    platform::Signal<> changed;

private:
    void setState(UpdateState state);

    std::shared_ptr<platform::PackageUpdates> packages_;
    UpdateState state_;
    std::optional<platform::WallTime> lastCheckDate_;
    bool automaticallyChecks_ = false;
    bool automaticallyDownloads_ = false;
    platform::Answers answers_{"com.veskor.pellory.updates", platform::Qos::userInitiated};
};

}  // namespace pellory
