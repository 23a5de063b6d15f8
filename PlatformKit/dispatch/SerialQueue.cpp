#include "PlatformKit/dispatch/SerialQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "PlatformKit/dispatch/DelayedTask.h"

namespace pellory::platform {

struct SerialQueue::State {
    std::string label;
    Qos qos;
    std::mutex mutex;
    std::condition_variable available;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::atomic<std::thread::id> worker;
    std::thread thread;

    void enqueue(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        available.notify_one();
    }

    void run() {
        worker.store(std::this_thread::get_id());
        setCurrentThreadName(label);
        applyQosToCurrentThread(qos);
        std::unique_lock lock(mutex);
        for (;;) {
            available.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty()) return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // its captures go before the lock is taken again
            lock.lock();
        }
    }
};

SerialQueue::SerialQueue(std::string label, Qos qos) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->qos = qos;
    state_->thread = std::thread([state = state_] { state->run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->available.notify_one();
    // A task may drop the last owner of its own queue; the thread keeps the state alive.
    if (isCurrent())
        state_->thread.detach();
    else
        state_->thread.join();
}

void SerialQueue::async(std::function<void()> task) { state_->enqueue(std::move(task)); }

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        std::fprintf(stderr, "SerialQueue \"%s\": sync() was called from the queue itself, which would deadlock.\n",
                     state_->label.c_str());
        std::abort();
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    state_->enqueue([&] {
        task();
        // Notified under the lock: the waiter's stack frame may go as soon as it sees `done`.
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
}

std::shared_ptr<Cancellable> SerialQueue::asyncAfter(Duration delay, std::function<void()> task) {
    return detail::DelayedTask::schedule(delay, std::move(task),
                                         [weak = std::weak_ptr(state_)](std::function<void()> ready) {
                                             if (auto state = weak.lock()) state->enqueue(std::move(ready));
                                         });
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return state_->worker.load() == std::this_thread::get_id(); }

}  // namespace pellory::platform
