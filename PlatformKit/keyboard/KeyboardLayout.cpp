#include "PlatformKit/keyboard/KeyboardLayout.h"

#include <mutex>

#include "PlatformKit/keyboard/SimKeyboardLayouts.h"

namespace pellory::platform {

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<KeyboardLayouts> layouts;
};

Installed& installed() {
    static Installed instance;
    return instance;
}

}  // namespace

std::shared_ptr<KeyboardLayouts> keyboardLayouts() {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    if (!state.layouts) state.layouts = std::make_shared<SimKeyboardLayouts>();
    return state.layouts;
}

void installKeyboardLayouts(std::shared_ptr<KeyboardLayouts> layouts) {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    state.layouts = std::move(layouts);
}

}  // namespace pellory::platform
