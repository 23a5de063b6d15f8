#include "PlatformKit/multitouch/Multitouch.h"

#include "PlatformKit/BackendSlot.h"
#include "PlatformKit/multitouch/SimMultitouch.h"

namespace pellory::platform {

namespace {

BackendSlot<Multitouch>& slot() {
    static auto& instance = leakedSlot<Multitouch>([]() -> std::shared_ptr<Multitouch> {
        auto unavailable = std::make_shared<SimMultitouch>();
        unavailable->setLoadResult(std::unexpected(MultitouchLoadError{}));
        return unavailable;
    });
    return instance;
}

}  // namespace

std::shared_ptr<Multitouch> multitouch() { return slot().get(); }

void installMultitouch(std::shared_ptr<Multitouch> service) { slot().install(std::move(service)); }

}  // namespace pellory::platform
