#pragma once
// For tests that call what must never run on the main thread (a keychain search, a D-Bus call)
// straight from the test body: while one lives, a thread that has ended is the main thread, so
// the test's own thread stands for a worker. Destroyed on the test's thread, it gives the role back.
#include <thread>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform::testing {

class ActingAsWorker {
public:
    ActingAsWorker() {
        std::thread([] { mainQueue().adoptCurrentThread(); }).join();
    }
    ~ActingAsWorker() { mainQueue().adoptCurrentThread(); }
    ActingAsWorker(const ActingAsWorker&) = delete;
    ActingAsWorker& operator=(const ActingAsWorker&) = delete;
};

}  // namespace pellory::platform::testing
