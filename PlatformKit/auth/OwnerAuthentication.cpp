#include "PlatformKit/auth/OwnerAuthentication.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<OwnerAuthentication>& ownerAuthenticationSlot() {
    static auto& instance = leakedSlot<OwnerAuthentication>("OwnerAuthentication");
    return instance;
}

}  // namespace

std::shared_ptr<OwnerAuthentication> ownerAuthentication() { return ownerAuthenticationSlot().get(); }

void installOwnerAuthentication(std::shared_ptr<OwnerAuthentication> backend) {
    ownerAuthenticationSlot().install(std::move(backend));
}

std::shared_ptr<OwnerAuthentication> installedOwnerAuthentication() {
    return ownerAuthenticationSlot().isFilled() ? ownerAuthenticationSlot().get() : nullptr;
}

}  // namespace pellory::platform
