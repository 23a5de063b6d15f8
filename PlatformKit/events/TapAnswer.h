#pragma once
// A tap's answer to one event, handed from the tap's thread back to the stream that waits for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace pellory::platform {

class TapAnswer {
public:
    // The first answer counts.
    void give(bool pass) {
        {
            std::lock_guard lock(mutex_);
            if (given_.load(std::memory_order_relaxed)) return;
            pass_ = pass;
            given_.store(true, std::memory_order_release);
        }
        changed_.notify_one();
    }
    // Without blocking, for a waiter that watches for a while before it sleeps.
    bool isGiven() const { return given_.load(std::memory_order_acquire); }

    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return given_.load(std::memory_order_relaxed); });
        return pass_;
    }
    // Nothing when no answer came in time.
    std::optional<bool> wait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [this] { return given_.load(std::memory_order_relaxed); }))
            return std::nullopt;
        return pass_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> given_{false};
    bool pass_ = true;
};

// Travels with a call to a tap's loop. A loop that drops the call unrun (it is stopping)
// destroys it, which lets the event pass, so the stream never waits for a call that cannot come.
struct PendingTapCall {
    explicit PendingTapCall(std::shared_ptr<TapAnswer> answer) : answer(std::move(answer)) {}
    PendingTapCall(const PendingTapCall&) = delete;
    PendingTapCall& operator=(const PendingTapCall&) = delete;
    ~PendingTapCall() { answer->give(true); }
    std::shared_ptr<TapAnswer> answer;
};

}  // namespace pellory::platform
