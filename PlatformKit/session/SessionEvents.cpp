#include "PlatformKit/session/SessionEvents.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<SessionEvents>& sessionEventsSlot() {
    static auto& instance = leakedSlot<SessionEvents>("SessionEvents");
    return instance;
}

}  // namespace

std::shared_ptr<SessionEvents> sessionEvents() { return sessionEventsSlot().get(); }

void installSessionEvents(std::shared_ptr<SessionEvents> events) { sessionEventsSlot().install(std::move(events)); }

}  // namespace pellory::platform
