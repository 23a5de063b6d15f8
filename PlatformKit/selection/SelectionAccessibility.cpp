#include "PlatformKit/selection/SelectionAccessibility.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<SelectionAccessibility>& selectionAccessibilitySlot() {
    static auto& instance = leakedSlot<SelectionAccessibility>("SelectionAccessibility");
    return instance;
}

}  // namespace

std::shared_ptr<SelectionAccessibility> selectionAccessibility() { return selectionAccessibilitySlot().get(); }

void installSelectionAccessibility(std::shared_ptr<SelectionAccessibility> backend) {
    selectionAccessibilitySlot().install(std::move(backend));
}

std::shared_ptr<SelectionAccessibility> installedSelectionAccessibility() {
    return selectionAccessibilitySlot().isFilled() ? selectionAccessibilitySlot().get() : nullptr;
}

}  // namespace pellory::platform
