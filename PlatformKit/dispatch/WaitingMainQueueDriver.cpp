#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"

namespace pellory::platform {

void WaitingMainQueueDriver::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

bool WaitingMainQueueDriver::waitForTasks(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    const auto pending = [] { return mainQueue().hasPendingTasks(); };
    if (!limit) {
        changed_.wait(lock, pending);
        return true;
    }
    return changed_.wait_for(lock, *limit, pending);
}

bool WaitingMainQueueDriver::runUntil(const std::function<bool()>& done,
                                      std::optional<std::chrono::milliseconds> limit) {
    while (true) {
        mainQueue().drain();
        if (done()) return true;
        if (!waitForTasks(limit)) return false;
    }
}

}  // namespace pellory::platform
