#include "PlatformKit/power/Power.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

std::string powerAssertionTypeName(PowerAssertionType type) {
    switch (type) {
    case PowerAssertionType::preventUserIdleDisplaySleep: return "PreventUserIdleDisplaySleep";
    case PowerAssertionType::preventUserIdleSystemSleep: return "PreventUserIdleSystemSleep";
    }
    return "PreventUserIdleDisplaySleep";
}

std::string PowerError::description() const {
    return reason.empty() ? "The system refused to keep this computer awake." : reason;
}

namespace {

BackendSlot<Power>& powerSlot() {
    static auto& instance = leakedSlot<Power>("Power");
    return instance;
}

}  // namespace

std::shared_ptr<Power> power() { return powerSlot().get(); }

void installPower(std::shared_ptr<Power> power) { powerSlot().install(std::move(power)); }

}  // namespace pellory::platform
