#include "PlatformKit/selection/SelectionAccessibility.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<SelectionAccessibility>& slot() {
    static auto& instance = leakedSlot<SelectionAccessibility>("SelectionAccessibility");
    return instance;
}

}  // namespace

std::shared_ptr<SelectionAccessibility> selectionAccessibility() { return slot().get(); }

void installSelectionAccessibility(std::shared_ptr<SelectionAccessibility> backend) {
    slot().install(std::move(backend));
}

std::shared_ptr<SelectionAccessibility> installedSelectionAccessibility() {
    return slot().isFilled() ? slot().get() : nullptr;
}

}  // namespace pellory::platform
