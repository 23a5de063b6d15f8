#include "PlatformKit/screens/Screens.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<Screens>& slot() {
    static auto& instance = leakedSlot<Screens>("Screens");
    return instance;
}

}  // namespace

std::shared_ptr<Screens> screens() { return slot().get(); }

void installScreens(std::shared_ptr<Screens> screens) { slot().install(std::move(screens)); }

}  // namespace pellory::platform
