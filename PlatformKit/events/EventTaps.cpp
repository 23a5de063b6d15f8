#include "PlatformKit/events/EventTaps.h"

#include <mutex>
#include <utility>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<EventSystem>& slot() {
    static auto& instance = leakedSlot<EventSystem>("EventSystem");
    return instance;
}

}  // namespace

std::shared_ptr<EventSystem> events() { return slot().get(); }

void installEvents(std::shared_ptr<EventSystem> events) { slot().install(std::move(events)); }

}  // namespace pellory::platform
