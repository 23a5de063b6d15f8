#include "PlatformKit/session/SessionEvents.h"

#include "PlatformKit/BackendSlot.h"
#include "PlatformKit/session/SimSessionEvents.h"

namespace pellory::platform {

namespace {

BackendSlot<SessionEvents>& slot() {
    static auto& instance = leakedSlot<SessionEvents>(
        []() -> std::shared_ptr<SessionEvents> { return std::make_shared<SimSessionEvents>(); });
    return instance;
}

}  // namespace

std::shared_ptr<SessionEvents> sessionEvents() { return slot().get(); }

void installSessionEvents(std::shared_ptr<SessionEvents> events) { slot().install(std::move(events)); }

}  // namespace pellory::platform
