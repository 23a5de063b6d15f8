#pragma once
// Updates of the program as the system's package manager offers them: whether a newer build of
// the program's package is available, and installing it. Every call waits for the package
// manager (and an install for its password prompt), so none is made on the main thread.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace pellory::platform {

struct PackageUpdateError {
    enum class Kind {
        notPackaged,     // this copy was not installed from the package
        serviceMissing,  // no package manager service answers
        failed,          // the package manager answered with an error
    };
    Kind kind = Kind::failed;
    std::string sentence;
    friend bool operator==(const PackageUpdateError&, const PackageUpdateError&) = default;
};

// A package as the package manager names it: "name;version;arch;data".
struct PackageVersion {
    std::string packageId;
    std::string version;
    friend bool operator==(const PackageVersion&, const PackageVersion&) = default;
};

// The version field of a package id; empty when the id has none.
std::string versionOfPackageId(const std::string& packageId);

class PackageUpdates {
public:
    virtual ~PackageUpdates() = default;
    // The newest update of the program's package, or nothing when it is up to date.
    virtual std::expected<std::optional<PackageVersion>, PackageUpdateError> findUpdate() = 0;
    // Installs `update` (found by findUpdate) and returns once the package manager finished.
    virtual std::expected<void, PackageUpdateError> install(const PackageVersion& update) = 0;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<PackageUpdates> packageUpdates();
void installPackageUpdates(std::shared_ptr<PackageUpdates> backend);
// The installed backend, or none.
std::shared_ptr<PackageUpdates> installedPackageUpdates();

}  // namespace pellory::platform
