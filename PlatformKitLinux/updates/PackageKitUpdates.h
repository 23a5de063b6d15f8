#pragma once
// The program's updates through PackageKit on the system bus, as the desktops' software centres
// ask it: a check runs GetUpdates and looks for the program's package among them, an install runs
// UpdatePackages with that package's id (PackageKit asks its own polkit prompt). Only a copy whose
// executable lies under /usr and is listed by the program's package in dpkg's lists asks at all;
// any other copy says it was not installed from the package. Each call opens its own connection
// and waits for the transaction's Finished, so it is never made on the main thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "PlatformKit/system/PackageOwnership.h"
#include "PlatformKit/updates/PackageUpdates.h"

namespace pellory::platform {

class PackageKitUpdates final : public PackageUpdates {
public:
    struct Options {
        std::string package = "pellory";
        // Nothing: this process's own executable.
        std::optional<std::filesystem::path> executable;
        // Where dpkg's lists are (<root>/var/lib/dpkg/info).
        std::filesystem::path root = "/";
        // Nothing: the system bus.
        std::optional<std::string> busAddress;
        std::chrono::seconds checkTimeLimit{std::chrono::minutes(5)};
        // An install waits for the password prompt, then for the download.
        std::chrono::seconds installTimeLimit{std::chrono::hours(1)};
    };

    explicit PackageKitUpdates(Options options);
    PackageKitUpdates();

    std::expected<std::optional<PackageVersion>, PackageUpdateError> findUpdate() override;
    std::expected<void, PackageUpdateError> install(const PackageVersion& update) override;

    static constexpr const char* notPackagedSentence =
        "This copy of Pellory was not installed from its package, so its updates come from wherever it was built, "
        "not from the package manager.";
    static constexpr const char* serviceMissingSentence =
        "PackageKit is not running on this system, so Pellory cannot ask the package manager for updates.";

private:
    std::optional<PackageUpdateError> refusalForThisCopy();

    Options options_;
    system::PackageOwnership ownership_;
};

}  // namespace pellory::platform
