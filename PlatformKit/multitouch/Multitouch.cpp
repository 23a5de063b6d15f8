#include "PlatformKit/multitouch/Multitouch.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<Multitouch>& multitouchSlot() {
    static auto& instance = leakedSlot<Multitouch>("Multitouch");
    return instance;
}

}  // namespace

std::string MultitouchLoadError::description() const {
    if (missingEntryPoint) return "The multitouch device layer is missing " + *missingEntryPoint + ".";
    if (reason) return "The multitouch device layer could not be opened: " + *reason + ".";
    return "The multitouch device layer could not be opened.";
}

Connection Multitouch::observeDevices(std::function<void()>) { return {}; }

std::optional<std::string> Multitouch::accessProblem() { return std::nullopt; }

std::shared_ptr<Multitouch> multitouch() { return multitouchSlot().get(); }

void installMultitouch(std::shared_ptr<Multitouch> service) { multitouchSlot().install(std::move(service)); }

}  // namespace pellory::platform
