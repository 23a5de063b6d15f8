#include "PlatformKit/desktop/TrayWatcher.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<TrayWatcher>& trayWatcherSlot() {
    static auto& slot = *new BackendSlot<TrayWatcher>("tray watcher");
    return slot;
}

}  // namespace

std::shared_ptr<TrayWatcher> trayWatcher() {
    auto& slot = trayWatcherSlot();
    return slot.isFilled() ? slot.get() : nullptr;
}

void installTrayWatcher(std::shared_ptr<TrayWatcher> watcher) { trayWatcherSlot().install(std::move(watcher)); }

}  // namespace pellory::platform
