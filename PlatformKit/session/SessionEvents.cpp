#include "PlatformKit/session/SessionEvents.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<SessionEvents>& slot() {
    static auto& instance = leakedSlot<SessionEvents>("SessionEvents");
    return instance;
}

}  // namespace

std::shared_ptr<SessionEvents> sessionEvents() { return slot().get(); }

void installSessionEvents(std::shared_ptr<SessionEvents> events) { slot().install(std::move(events)); }

}  // namespace pellory::platform
