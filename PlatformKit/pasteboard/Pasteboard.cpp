#include "PlatformKit/pasteboard/Pasteboard.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace pellory::platform {
namespace {

// Outside the start-up slots: the clipboard's backend needs the Qt application object, so the
// program installs it after the others.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<Pasteboard> pasteboard;
};

Slot& pasteboardSlot() {
    static auto* instance = new Slot;
    return *instance;
}

}  // namespace

std::shared_ptr<Pasteboard> pasteboard() {
    auto installed = installedPasteboard();
    if (!installed)
        throw std::logic_error(
            "No Pasteboard backend is installed; the program installs its clipboard once the application object "
            "exists and tests install testing::SimPlatform.");
    return installed;
}

void installPasteboard(std::shared_ptr<Pasteboard> pasteboard) {
    std::shared_ptr<Pasteboard> previous;
    {
        std::lock_guard lock(pasteboardSlot().mutex);
        previous = std::exchange(pasteboardSlot().pasteboard, std::move(pasteboard));
    }
}

std::shared_ptr<Pasteboard> installedPasteboard() {
    std::lock_guard lock(pasteboardSlot().mutex);
    return pasteboardSlot().pasteboard;
}

}  // namespace pellory::platform
