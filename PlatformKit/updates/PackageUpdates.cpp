#include "PlatformKit/updates/PackageUpdates.h"

#include <utility>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<PackageUpdates>& packageUpdatesSlot() {
    static auto& instance = leakedSlot<PackageUpdates>("PackageUpdates");
    return instance;
}

}  // namespace

std::string versionOfPackageId(const std::string& packageId) {
    const auto first = packageId.find(';');
    if (first == std::string::npos) return {};
    const auto second = packageId.find(';', first + 1);
    return packageId.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::shared_ptr<PackageUpdates> packageUpdates() { return packageUpdatesSlot().get(); }

void installPackageUpdates(std::shared_ptr<PackageUpdates> backend) {
    packageUpdatesSlot().install(std::move(backend));
}

std::shared_ptr<PackageUpdates> installedPackageUpdates() {
    return packageUpdatesSlot().isFilled() ? packageUpdatesSlot().get() : nullptr;
}

}  // namespace pellory::platform
