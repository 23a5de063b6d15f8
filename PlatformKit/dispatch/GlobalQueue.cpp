#include "PlatformKit/dispatch/GlobalQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "PlatformKit/dispatch/DelayedTask.h"
#include "PlatformKit/dispatch/JobCount.h"
#include "PlatformKit/dispatch/ThreadStarter.h"

namespace pellory::platform {

namespace {

constexpr std::size_t maximumWorkers = 64;
// Workers beyond these leave after a while without work.
constexpr std::size_t residentWorkers = 4;
constexpr auto idleTimeout = std::chrono::seconds(30);

}  // namespace

struct GlobalQueue::State {
    std::string label;
    Qos qos;
    std::mutex mutex;
    std::condition_variable available;
    std::condition_variable settled;  // no task queued or running; or the last worker left
    std::deque<std::function<void()>> tasks;
    std::size_t workers = 0;
    std::size_t idle = 0;
    std::size_t running = 0;
    bool stopping = false;

    static inline thread_local const State* currentPool = nullptr;

    void enqueue(std::function<void()> task, const std::shared_ptr<State>& self) {
        detail::jobsQueued().fetch_add(1);
        bool spawn = false;
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
            // Idle workers already woken but not yet running still count as idle, so compare
            // with the backlog rather than test for any idle worker.
            if (tasks.size() > idle && workers < maximumWorkers) {
                ++workers;
                spawn = true;
            }
        }
        if (!spawn) {
            available.notify_one();
            return;
        }
        // Out of threads: the workers there are will get to the task.
        startDetachedThread([self] { self->work(); },
                            [self] {
                                std::lock_guard lock(self->mutex);
                                self->leave();
                            });
    }

    void work() {
        currentPool = this;
        setCurrentThreadName(label);
        applyQosToCurrentThread(qos);
        std::unique_lock lock(mutex);
        for (;;) {
            while (tasks.empty()) {
                if (stopping) return leave();
                ++idle;
                const auto ready = [this] { return stopping || !tasks.empty(); };
                // Resident workers sleep until there is work: a time-out would only wake them.
                bool woken = true;
                if (workers > residentWorkers)
                    woken = available.wait_for(lock, idleTimeout, ready);
                else
                    available.wait(lock, ready);
                --idle;
                if (!woken && workers > residentWorkers) return leave();
            }
            auto task = std::move(tasks.front());
            tasks.pop_front();
            ++running;
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            --running;
            if (tasks.empty() && running == 0) settled.notify_all();
        }
    }

    // Called with the lock held.
    void leave() {
        if (--workers == 0) settled.notify_all();
    }

    void requireNotOnOwnWorker(const char* operation) const {
        if (currentPool != this) return;
        std::fprintf(stderr, "GlobalQueue \"%s\": %s was called from one of its own tasks, which would deadlock.\n",
                     label.c_str(), operation);
        std::abort();
    }
};

GlobalQueue& GlobalQueue::shared(Qos qos) {
    // Never destroyed, so work still running at exit finds its pool.
    static GlobalQueue* const pools[] = {
        new GlobalQueue("global.userInteractive", Qos::userInteractive),
        new GlobalQueue("global.userInitiated", Qos::userInitiated),
        new GlobalQueue("global.default", Qos::defaultQos),
        new GlobalQueue("global.utility", Qos::utility),
        new GlobalQueue("global.background", Qos::background),
    };
    return *pools[static_cast<std::size_t>(qos)];
}

GlobalQueue::GlobalQueue(std::string label, Qos qos) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->qos = qos;
}

GlobalQueue::~GlobalQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->available.notify_all();
    // Workers finish what is queued, then leave; one of them may be the thread running this.
    if (State::currentPool == state_.get()) return;
    std::unique_lock lock(state_->mutex);
    state_->settled.wait(lock, [this] { return state_->workers == 0; });
}

void GlobalQueue::async(std::function<void()> task) { state_->enqueue(std::move(task), state_); }

std::shared_ptr<Cancellable> GlobalQueue::asyncAfter(Duration delay, std::function<void()> task) {
    return detail::DelayedTask::schedule(delay, std::move(task),
                                         [weak = std::weak_ptr(state_)](std::function<void()> ready) {
                                             if (auto state = weak.lock()) state->enqueue(std::move(ready), state);
                                         });
}

void GlobalQueue::waitUntilIdle() {
    state_->requireNotOnOwnWorker("waitUntilIdle()");
    std::unique_lock lock(state_->mutex);
    state_->settled.wait(lock, [this] { return state_->tasks.empty() && state_->running == 0; });
}

bool GlobalQueue::waitUntilIdle(Duration limit) {
    state_->requireNotOnOwnWorker("waitUntilIdle()");
    std::unique_lock lock(state_->mutex);
    return state_->settled.wait_for(lock, limit, [this] { return state_->tasks.empty() && state_->running == 0; });
}

const std::string& GlobalQueue::label() const { return state_->label; }

std::size_t GlobalQueue::workerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->workers;
}

}  // namespace pellory::platform
