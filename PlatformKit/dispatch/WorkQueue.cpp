#include "PlatformKit/dispatch/WorkQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/JobCount.h"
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
        detail::jobsQueued().fetch_add(1);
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

    void waitIdle() {
        std::unique_lock lock(mutex);
        settled.wait(lock, [this] { return isIdle(); });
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
    state_->waitIdle();
}

namespace {

std::vector<std::shared_ptr<WorkQueue::State>> liveQueues() {
    std::vector<std::shared_ptr<WorkQueue::State>> queues;
    std::lock_guard lock(registry().mutex);
    for (const auto& weak : registry().queues)
        if (auto queue = weak.lock()) queues.push_back(std::move(queue));
    return queues;
}

// Every queue and pool idle at once, or `deadline` (none: no end) passed: what was still busy then.
std::vector<std::string> settleAll(std::optional<std::chrono::steady_clock::time_point> deadline) {
    constexpr Qos pools[] = {Qos::userInteractive, Qos::userInitiated, Qos::defaultQos, Qos::utility, Qos::background};
    std::vector<std::string> givenUp;
    for (;;) {
        const auto queuedBefore = detail::jobsQueued().load();
        bool waited = false;
        for (const auto& queue : liveQueues()) {
            if (queue->waitIdleUntil(std::chrono::steady_clock::now())) continue;
            waited = true;
            if (!deadline)
                queue->waitIdle();
            else if (!queue->waitIdleUntil(*deadline))
                givenUp.push_back(queue->label);
        }
        for (auto qos : pools) {
            auto& pool = GlobalQueue::shared(qos);
            if (pool.waitUntilIdle(Duration::zero())) continue;
            waited = true;
            if (!deadline) {
                pool.waitUntilIdle();
                continue;
            }
            const auto left = std::max(*deadline - std::chrono::steady_clock::now(),
                                       std::chrono::steady_clock::duration::zero());
            if (!pool.waitUntilIdle(std::chrono::duration_cast<Duration>(left))) givenUp.push_back(pool.label());
        }
        if (!givenUp.empty() || (!waited && detail::jobsQueued().load() == queuedBefore)) return givenUp;
        // Work that keeps queueing more ends the wait at the deadline all the same.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            for (const auto& queue : liveQueues())
                if (!queue->waitIdleUntil(*deadline)) givenUp.push_back(queue->label);
            return givenUp;
        }
    }
}

}  // namespace

FinishedWork finishWork(Duration limit) {
    registry().finishing.store(true);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    for (const auto& queue : liveQueues()) queue->dropReads();
    return {settleAll(deadline)};
}

bool isFinishingWork() { return registry().finishing.load(); }

namespace testing {
void resumeWork() { registry().finishing.store(false); }

void waitForAllWork() { settleAll(std::nullopt); }
}  // namespace testing

namespace detail {
std::atomic<std::uint64_t>& jobsQueued() {
    static std::atomic<std::uint64_t> count = 0;
    return count;
}

ManualWorkHook* setManualWorkHook(ManualWorkHook* hook) { return registry().manual.exchange(hook); }
}  // namespace detail

}  // namespace pellory::platform
