#include "PlatformKit/keyboard/KeyboardLayout.h"

#include <mutex>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<KeyboardLayouts>& keyboardLayoutSlot() {
    static auto& instance = leakedSlot<KeyboardLayouts>("KeyboardLayouts");
    return instance;
}

}  // namespace

std::shared_ptr<KeyboardLayouts> keyboardLayouts() { return keyboardLayoutSlot().get(); }

void installKeyboardLayouts(std::shared_ptr<KeyboardLayouts> layouts) {
    keyboardLayoutSlot().install(std::move(layouts));
}

}  // namespace pellory::platform
