#include "PlatformKit/screens/Screens.h"

#include "PlatformKit/BackendSlot.h"
#include "PlatformKit/sim/SimWorld.h"

namespace pellory::platform {

namespace {

BackendSlot<Screens>& slot() {
    static auto& instance = leakedSlot<Screens>([]() -> std::shared_ptr<Screens> { return SimWorld().screens(); });
    return instance;
}

}  // namespace

std::shared_ptr<Screens> screens() { return slot().get(); }

void installScreens(std::shared_ptr<Screens> screens) { slot().install(std::move(screens)); }

}  // namespace pellory::platform
