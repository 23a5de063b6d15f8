#pragma once
// A main-queue driver for tests whose main thread runs a manual loop and sleeps in poll() until
// another thread posts work: the wake is an eventfd.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform::testing {

class PollingMainQueueDriver final : public MainQueueDriver {
public:
    PollingMainQueueDriver() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~PollingMainQueueDriver() override { ::close(fd_); }
    PollingMainQueueDriver(const PollingMainQueueDriver&) = delete;
    PollingMainQueueDriver& operator=(const PollingMainQueueDriver&) = delete;

    void wake() override {
        const std::uint64_t one = 1;
        const auto written = ::write(fd_, &one, sizeof one);
        static_cast<void>(written);
    }

    // Runs `loop` until `done` holds; false when `limit` ran out first.
    bool runUntil(ManualMainLoop& loop, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::uint64_t count = 0;
            const auto got = ::read(fd_, &count, sizeof count);
            static_cast<void>(got);
            loop.runUntilIdle();
            if (done()) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd polled{fd_, POLLIN, 0};
            ::poll(&polled, 1, static_cast<int>(left.count()));
        }
    }

private:
    int fd_;
};

}  // namespace pellory::platform::testing
