#pragma once
// A main-queue driver for a main thread that blocks until other threads post to it: a probe that
// runs before the application's event loop exists, or a test waiting for a background result.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform {

class WaitingMainQueueDriver final : public MainQueueDriver {
public:
    void wake() override;
    // Blocks until the main queue holds a task; false when `limit` passed without one.
    bool waitForTasks(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Runs the main queue's tasks until `done` holds, blocking while there are none; false when
    // `limit` passed with no task.
    bool runUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace pellory::platform
