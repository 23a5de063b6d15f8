#include "PlatformKit/dispatch/SerialQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "PlatformKit/dispatch/DelayedTask.h"
#include "PlatformKit/dispatch/ThreadStarter.h"

namespace pellory::platform {

struct SerialQueue::State {
    std::string label;
    Qos qos;
    std::chrono::steady_clock::duration linger;
    std::mutex mutex;
    std::condition_variable available;
    std::condition_variable left;  // the worker left
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool hasWorker = false;
    std::atomic<std::thread::id> worker;

    void enqueue(std::function<void()> task, const std::shared_ptr<State>& self) {
        std::unique_lock lock(mutex);
        tasks.push_back(std::move(task));
        if (hasWorker) {
            lock.unlock();
            available.notify_one();
            return;
        }
        // The worker comes when there is work and leaves after a while without: a queue that
        // is seldom used holds no thread (each thread carries its stack and its libraries' TLS).
        hasWorker = true;
        lock.unlock();
        startDetachedThread([self] { self->run(); },
                            [self] {
                                std::lock_guard relock(self->mutex);
                                self->hasWorker = false;  // the next task asks again
                                self->left.notify_all();
                            });
    }

    void run() {
        worker.store(std::this_thread::get_id());
        setCurrentThreadName(label);
        applyQosToCurrentThread(qos);
        std::unique_lock lock(mutex);
        for (;;) {
            const auto ready = [this] { return stopping || !tasks.empty(); };
            // Only the time-out at the end of a burst wakes an idle worker, once.
            if (!available.wait_for(lock, linger, ready) || tasks.empty()) break;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // its captures go before the lock is taken again
            lock.lock();
        }
        worker.store(std::thread::id());
        hasWorker = false;
        left.notify_all();
    }
};

SerialQueue::SerialQueue(std::string label, Qos qos, Duration linger) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->qos = qos;
    state_->linger = std::chrono::duration_cast<std::chrono::steady_clock::duration>(linger);
}

SerialQueue::~SerialQueue() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->available.notify_one();
    // A task may drop the last owner of its own queue; the worker keeps the state alive.
    if (isCurrent()) return;
    // The worker runs what is queued, then leaves.
    state_->left.wait(lock, [this] { return !state_->hasWorker; });
}

void SerialQueue::async(std::function<void()> task) { state_->enqueue(std::move(task), state_); }

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        std::fprintf(stderr, "SerialQueue \"%s\": sync() was called from the queue itself, which would deadlock.\n",
                     state_->label.c_str());
        std::abort();
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    state_->enqueue(
        [&] {
            task();
            // Notified under the lock: the waiter's stack frame may go as soon as it sees `done`.
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        },
        state_);
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
}

std::shared_ptr<Cancellable> SerialQueue::asyncAfter(Duration delay, std::function<void()> task) {
    return detail::DelayedTask::schedule(delay, std::move(task),
                                         [weak = std::weak_ptr(state_)](std::function<void()> ready) {
                                             if (auto state = weak.lock()) state->enqueue(std::move(ready), state);
                                         });
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return state_->worker.load() == std::this_thread::get_id(); }

}  // namespace pellory::platform
