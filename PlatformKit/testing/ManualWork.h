#pragma once
// While one lives, the work queues' jobs wait for the test instead of running: the test lets them
// go one by one (on a thread of their own, never the main one) and drives the main queue between,
// so an answer that comes late, or after something newer was asked, is a step of the test.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/ManualWorkHook.h"

namespace pellory::platform::testing {

class ManualWork : public detail::ManualWorkHook {
public:
    ManualWork() { previous_ = detail::setManualWorkHook(this); }
    // Holds only the jobs of the queues named; the others go to the ManualWork made before it, if
    // any, else run on their workers as in the program. Either way a queue that a ManualWork made
    // before names stays with that one (a fixture's), so a test's own never takes it over.
    explicit ManualWork(std::vector<std::string> onlyQueues) : only_(std::move(onlyQueues)) {
        previous_ = detail::setManualWorkHook(this);
    }
    // Jobs still held run, so nothing a test asked to be written is lost.
    ~ManualWork() override {
        runAll();
        detail::setManualWorkHook(previous_.load());
    }
    ManualWork(const ManualWork&) = delete;
    ManualWork& operator=(const ManualWork&) = delete;

    bool take(const std::string& queue, std::function<void()>& job) override {
        auto* previous = previous_.load();
        if (names(previous, queue) || !holds(queue)) return previous && previous->take(queue, job);
        std::lock_guard lock(mutex_);
        held_.push_back({queue, std::move(job)});
        return true;
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    std::vector<std::string> pendingQueues() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& job : held_) names.push_back(job.queue);
        return names;
    }

    // Runs the oldest job held (of `queue`, when named) and waits for it; false when none.
    bool runNext(std::string_view queue = {}) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (!queue.empty() && it->queue != queue) continue;
                job = std::move(it->job);
                held_.erase(it);
                break;
            }
        }
        if (!job) return false;
        std::thread(std::move(job)).join();
        return true;
    }
    // Runs every job held, jobs they queue included; returns how many ran.
    std::size_t runAll() {
        std::size_t ran = 0;
        while (runNext()) ++ran;
        return ran;
    }

private:
    bool holds(const std::string& queue) const {
        return only_.empty() || std::find(only_.begin(), only_.end(), queue) != only_.end();
    }
    // Whether `hook`, or one made before it, holds `queue` by name.
    static bool names(detail::ManualWorkHook* hook, const std::string& queue) {
        const auto* work = dynamic_cast<const ManualWork*>(hook);
        if (!work) return false;
        return std::find(work->only_.begin(), work->only_.end(), queue) != work->only_.end() ||
               names(work->previous_.load(), queue);
    }

    struct Held {
        std::string queue;
        std::function<void()> job;
    };
    std::vector<std::string> only_;
    mutable std::mutex mutex_;
    std::deque<Held> held_;
    // Read by whichever thread queues a job.
    std::atomic<detail::ManualWorkHook*> previous_ = nullptr;
};

}  // namespace pellory::platform::testing
