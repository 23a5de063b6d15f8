#include "PlatformKit/dispatch/MainQueue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "PlatformKit/dispatch/DelayedTask.h"

namespace pellory::platform {

namespace {

// Held by delayed tasks through a weak reference, so a timer that fires after its queue
// went away drops the task.
struct MainQueueCore {
    struct Task {
        std::uint64_t sequence;
        std::function<void()> run;
    };

    std::mutex mutex;
    std::deque<Task> tasks;
    std::uint64_t nextSequence = 0;
    std::shared_ptr<MainQueueDriver> driver;
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};

    void async(std::function<void()> task) {
        std::shared_ptr<MainQueueDriver> wake;
        {
            std::lock_guard lock(mutex);
            tasks.push_back({nextSequence++, std::move(task)});
            wake = driver;
        }
        if (wake) wake->wake();
    }
};

}  // namespace

struct MainQueue::State {
    std::shared_ptr<MainQueueCore> core = std::make_shared<MainQueueCore>();
};

MainQueue::MainQueue() : state_(std::make_unique<State>()) {}

MainQueue::~MainQueue() = default;

void MainQueue::async(std::function<void()> task) { state_->core->async(std::move(task)); }

std::shared_ptr<Cancellable> MainQueue::asyncAfter(Duration delay, std::function<void()> task) {
    return detail::DelayedTask::schedule(delay, std::move(task),
                                         [weak = std::weak_ptr(state_->core)](std::function<void()> ready) {
                                             if (auto core = weak.lock()) core->async(std::move(ready));
                                         });
}

bool MainQueue::isMainThread() const { return state_->core->mainThread.load() == std::this_thread::get_id(); }

void MainQueue::adoptCurrentThread() { state_->core->mainThread.store(std::this_thread::get_id()); }

void MainQueue::setDriver(std::shared_ptr<MainQueueDriver> driver) {
    auto& core = *state_->core;
    std::shared_ptr<MainQueueDriver> previous;
    bool pending = false;
    {
        std::lock_guard lock(core.mutex);
        previous = std::exchange(core.driver, driver);
        pending = !core.tasks.empty();
    }
    // Tasks queued before there was a driver would otherwise wait for the next one.
    if (driver && pending) driver->wake();
}

std::size_t MainQueue::drain() {
    auto& core = *state_->core;
    std::uint64_t last = 0;
    {
        std::lock_guard lock(core.mutex);
        if (core.tasks.empty()) return 0;
        last = core.tasks.back().sequence;
    }
    // One task at a time, so a nested drain (a modal loop inside a task) keeps FIFO order.
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(core.mutex);
            if (core.tasks.empty() || core.tasks.front().sequence > last) break;
            task = std::move(core.tasks.front().run);
            core.tasks.pop_front();
        }
        task();
        ++ran;
    }
    return ran;
}

bool MainQueue::hasPendingTasks() const {
    std::lock_guard lock(state_->core->mutex);
    return !state_->core->tasks.empty();
}

void MainQueue::discardPendingTasks() {
    std::deque<MainQueueCore::Task> dropped;
    std::lock_guard lock(state_->core->mutex);
    dropped.swap(state_->core->tasks);
}

MainQueue& mainQueue() {
    // Never destroyed: timers and threads may still post to it while the process exits.
    static auto* queue = new MainQueue;
    return *queue;
}

// ---- ManualMainLoop ----

ManualMainLoop::ManualMainLoop() : clock_(std::make_shared<ManualClock>()), previous_(platform::clock()) {
    installClock(clock_);
    mainQueue().adoptCurrentThread();
    mainQueue().discardPendingTasks();
}

ManualMainLoop::~ManualMainLoop() {
    mainQueue().discardPendingTasks();
    installClock(previous_);
}

std::size_t ManualMainLoop::runUntilIdle() {
    std::size_t ran = 0;
    for (;;) {
        bool fired = false;
        while (clock_->fireNext(clock_->uptime())) fired = true;
        const auto drained = mainQueue().drain();
        ran += drained;
        if (drained == 0 && !fired) return ran;
    }
}

void ManualMainLoop::advance(Duration by) {
    const Uptime target = detail::saturatingAdd(clock_->uptime(), by);
    runUntilIdle();
    while (clock_->fireNext(target)) runUntilIdle();
    clock_->advance(target - clock_->uptime());
    runUntilIdle();
}

ManualClock& ManualMainLoop::clock() { return *clock_; }

std::shared_ptr<ManualClock> ManualMainLoop::sharedClock() { return clock_; }

}  // namespace pellory::platform
