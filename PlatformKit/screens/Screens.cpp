#include "PlatformKit/screens/Screens.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<Screens>& screensSlot() {
    static auto& instance = leakedSlot<Screens>("Screens");
    return instance;
}

}  // namespace

void Screens::locatePointer(std::function<void(std::optional<Point>)> answer) { answer(std::nullopt); }

std::shared_ptr<Screens> screens() { return screensSlot().get(); }

void installScreens(std::shared_ptr<Screens> screens) { screensSlot().install(std::move(screens)); }

}  // namespace pellory::platform
