#include "PlatformKit/auth/OwnerAuthentication.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<OwnerAuthentication>& slot() {
    static auto& instance = leakedSlot<OwnerAuthentication>("OwnerAuthentication");
    return instance;
}

}  // namespace

std::shared_ptr<OwnerAuthentication> ownerAuthentication() { return slot().get(); }

void installOwnerAuthentication(std::shared_ptr<OwnerAuthentication> backend) { slot().install(std::move(backend)); }

std::shared_ptr<OwnerAuthentication> installedOwnerAuthentication() {
    return slot().isFilled() ? slot().get() : nullptr;
}

}  // namespace pellory::platform
