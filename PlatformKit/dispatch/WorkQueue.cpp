#include "PlatformKit/dispatch/WorkQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/ManualWorkHook.h"
#include "PlatformKit/dispatch/ThreadStarter.h"

namespace pellory::platform {

namespace {

struct Job {
    std::function<void()> run;
    WorkQueue::Kind kind;
};

// Every live queue, so quit can reach them; guarded by its own lock, never held while calling out.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<WorkQueue::State>> queues;
    std::atomic<bool> finishing = false;
    std::atomic<detail::ManualWorkHook*> manual = nullptr;
};

Registry& registry() {
    // Never destroyed: workers still running at exit find it.
    static auto* const instance = new Registry;
    return *instance;
}

thread_local const WorkQueue::State* currentQueue = nullptr;

}  // namespace

struct WorkQueue::State : std::enable_shared_from_this<WorkQueue::State> {
    std::string label;
    Qos qos;
    std::chrono::steady_clock::duration linger;
    std::mutex mutex;
    std::condition_variable available;
    std::condition_variable settled;  // nothing queued or running
    std::deque<Job> jobs;
    std::size_t running = 0;
    bool hasWorker = false;

    bool isIdle() const { return jobs.empty() && running == 0; }

    void enqueue(Job job) {
        if (job.kind == Kind::read && registry().finishing.load()) return;
        if (auto* manual = registry().manual.load()) {
            // Held by the test, which runs it and waits for it: the queue counts it nowhere.
            std::function<void()> held = [self = shared_from_this(), run = job.run] { self->runOne(run); };
            if (manual->take(label, held)) return;
        }
        std::unique_lock lock(mutex);
        jobs.push_back(std::move(job));
        if (hasWorker) {
            lock.unlock();
            available.notify_one();
            return;
        }
        // The worker comes with work and leaves after a while without: a queue seldom used holds
        // no thread.
        hasWorker = true;
        lock.unlock();
        startDetachedThread([self = shared_from_this()] { self->work(); },
                            [self = shared_from_this()] {
                                std::lock_guard relock(self->mutex);
                                self->hasWorker = false;  // the next job asks again
                                self->settled.notify_all();
                            });
    }

    void runOne(const std::function<void()>& job) {
        const auto* previous = std::exchange(currentQueue, this);
        job();
        currentQueue = previous;
    }

    void work() {
        setCurrentThreadName(label);
        applyQosToCurrentThread(qos);
        std::unique_lock lock(mutex);
        for (;;) {
            const auto ready = [this] { return !jobs.empty(); };
            if (!available.wait_for(lock, linger, ready) || jobs.empty()) break;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            ++running;
            lock.unlock();
            runOne(job.run);
            job.run = nullptr;  // its captures go before the lock is taken again
            lock.lock();
            --running;
            if (isIdle()) settled.notify_all();
        }
        hasWorker = false;
        settled.notify_all();
    }

    // Drops the reads not yet started.
    void dropReads() {
        std::lock_guard lock(mutex);
        std::erase_if(jobs, [](const Job& job) { return job.kind == Kind::read; });
        if (isIdle()) settled.notify_all();
    }

    bool waitIdleUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return settled.wait_until(lock, deadline, [this] { return isIdle(); });
    }
};

WorkQueue::WorkQueue(std::string label, Qos qos, Duration linger) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    state_->qos = qos;
    state_->linger = std::chrono::duration_cast<std::chrono::steady_clock::duration>(linger);
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.queues, [](const auto& queue) { return queue.expired(); });
    all.queues.push_back(state_);
}

WorkQueue::~WorkQueue() {
    // Reads nobody will take the answer of are dropped; writes and the running job finish on the
    // worker, which holds the state and then leaves after its linger as any idle worker does: a
    // burst of queues going at quit does not send their threads out while the process ends.
    state_->dropReads();
}

void WorkQueue::async(std::function<void()> job, Kind kind) { state_->enqueue({std::move(job), kind}); }

const std::string& WorkQueue::label() const { return state_->label; }

bool WorkQueue::isCurrent() const { return currentQueue == state_.get(); }

void WorkQueue::waitUntilIdle() {
    if (isCurrent()) {
        std::fprintf(stderr, "WorkQueue \"%s\": waitUntilIdle() was called from the queue itself, which would deadlock.\n",
                     state_->label.c_str());
        std::abort();
    }
    std::unique_lock lock(state_->mutex);
    state_->settled.wait(lock, [this] { return state_->isIdle(); });
}

FinishedWork finishWork(Duration limit) {
    auto& all = registry();
    all.finishing.store(true);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    std::vector<std::shared_ptr<WorkQueue::State>> queues;
    {
        std::lock_guard lock(all.mutex);
        for (const auto& weak : all.queues)
            if (auto queue = weak.lock()) queues.push_back(std::move(queue));
    }
    for (const auto& queue : queues) queue->dropReads();
    FinishedWork finished;
    // A write may queue a write elsewhere (a release that gives back another service's hold), on a
    // queue already found idle: done only once a whole pass found every queue idle.
    for (bool waited = true; waited && finished.givenUp.empty();) {
        waited = false;
        for (const auto& queue : queues) {
            if (queue->waitIdleUntil(std::chrono::steady_clock::now())) continue;
            waited = true;
            if (!queue->waitIdleUntil(deadline)) finished.givenUp.push_back(queue->label);
        }
    }
    for (auto qos : {Qos::userInteractive, Qos::userInitiated, Qos::defaultQos, Qos::utility, Qos::background}) {
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        auto& pool = GlobalQueue::shared(qos);
        if (!pool.waitUntilIdle(left)) finished.givenUp.push_back(pool.label());
    }
    return finished;
}

bool isFinishingWork() { return registry().finishing.load(); }

namespace testing {
void resumeWork() { registry().finishing.store(false); }

void waitForAllWork() {
    constexpr Qos pools[] = {Qos::userInteractive, Qos::userInitiated, Qos::defaultQos, Qos::utility, Qos::background};
    // A job may queue work elsewhere: settled only once a whole pass found everything idle.
    for (bool settledPass = false; !settledPass;) {
        settledPass = true;
        std::vector<std::shared_ptr<WorkQueue::State>> queues;
        {
            std::lock_guard lock(registry().mutex);
            for (const auto& weak : registry().queues)
                if (auto queue = weak.lock()) queues.push_back(std::move(queue));
        }
        for (const auto& queue : queues) {
            std::unique_lock lock(queue->mutex);
            if (queue->isIdle()) continue;
            settledPass = false;
            queue->settled.wait(lock, [&] { return queue->isIdle(); });
        }
        for (auto qos : pools) {
            auto& pool = GlobalQueue::shared(qos);
            if (pool.waitUntilIdle(Duration::zero())) continue;
            settledPass = false;
            pool.waitUntilIdle();
        }
    }
}
}  // namespace testing

namespace detail {
ManualWorkHook* setManualWorkHook(ManualWorkHook* hook) { return registry().manual.exchange(hook); }
}  // namespace detail

}  // namespace pellory::platform
