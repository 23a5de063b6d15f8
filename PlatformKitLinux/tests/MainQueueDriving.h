#pragma once
// Drives the main queue against a real desktop: what the desktop tells comes on threads of its
// own, later on a busy machine, so the test takes each task as it comes.
#include <chrono>
#include <functional>
#include <memory>

#include "ClipboardKit/ClipboardMonitor.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/testing/ManualWork.h"

namespace pellory::platform::testing {

// The main queue wakes the test when another thread posts to it, for as long as this lives.
struct WakingMainQueue {
    std::shared_ptr<WaitingMainQueueDriver> driver = std::make_shared<WaitingMainQueueDriver>();
    WakingMainQueue() { mainQueue().setDriver(driver); }
    ~WakingMainQueue() { mainQueue().setDriver(nullptr); }
    WakingMainQueue(const WakingMainQueue&) = delete;
    WakingMainQueue& operator=(const WakingMainQueue&) = delete;
};

// Runs the clipboard history's work until `decided` holds, at most 30 s: a copy's reading ends on
// a thread of its own.
inline bool runUntilDecided(ManualMainLoop& loop, ManualWork& work, WaitingMainQueueDriver& wake,
                            const std::function<bool()>& decided) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        loop.runUntilIdle();
        work.runAll();
        loop.advance(pellory::ClipboardMonitor::pollInterval);
        work.runAll();
        loop.runUntilIdle();
    } while (!decided() && wake.waitForTasks(std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())));
    return decided();
}

}  // namespace pellory::platform::testing
