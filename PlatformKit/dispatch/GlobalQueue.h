#pragma once
// The shared concurrent pools, one per quality of service. A pool starts a new worker when a
// task arrives and no worker is idle, so tasks that block never starve the ones behind them.
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Qos.h"

namespace pellory::platform {

class GlobalQueue {
public:
    static GlobalQueue& shared(Qos qos);

    explicit GlobalQueue(std::string label, Qos qos = Qos::defaultQos);
    ~GlobalQueue();
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    void async(std::function<void()> task);
    std::shared_ptr<Cancellable> asyncAfter(Duration delay, std::function<void()> task);
    // Waits until every task queued so far has finished (for tests and shutdown).
    void waitUntilIdle();
    // The same, giving up after `limit` (quit); true when the pool went idle.
    bool waitUntilIdle(Duration limit);
    std::size_t workerCount() const;
    const std::string& label() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform
