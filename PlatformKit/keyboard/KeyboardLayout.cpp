#include "PlatformKit/keyboard/KeyboardLayout.h"

#include <mutex>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<KeyboardLayouts>& slot() {
    static auto& instance = leakedSlot<KeyboardLayouts>("KeyboardLayouts");
    return instance;
}

}  // namespace

std::shared_ptr<KeyboardLayouts> keyboardLayouts() { return slot().get(); }

void installKeyboardLayouts(std::shared_ptr<KeyboardLayouts> layouts) { slot().install(std::move(layouts)); }

}  // namespace pellory::platform
