#pragma once
// A package manager the test scripts: what the next check and the next install answer, and a
// record of what was asked. Its calls come from the work queues, so it takes a lock.
#include <mutex>
#include <vector>

#include "PlatformKit/updates/PackageUpdates.h"

namespace pellory::platform::testing {

class SimPackageUpdates final : public PackageUpdates {
public:
    using CheckAnswer = std::expected<std::optional<PackageVersion>, PackageUpdateError>;
    using InstallAnswer = std::expected<void, PackageUpdateError>;

    void answerChecks(CheckAnswer answer);
    void answerInstalls(InstallAnswer answer);
    int checks() const;
    std::vector<PackageVersion> installs() const;

    CheckAnswer findUpdate() override;
    InstallAnswer install(const PackageVersion& update) override;

private:
    mutable std::mutex mutex_;
    CheckAnswer checkAnswer_ = std::optional<PackageVersion>{};
    InstallAnswer installAnswer_;
    int checks_ = 0;
    std::vector<PackageVersion> installs_;
};

}  // namespace pellory::platform::testing
