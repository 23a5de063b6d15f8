#pragma once
// A tap's answer to one event, handed from the tap's thread back to the stream that waits for it,
// or to a continuation that carries the event on from there without anyone waiting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellory::platform {

class TapAnswer {
public:
    using Continuation = std::function<void(std::optional<bool>)>;

    // The first answer counts; a continuation waiting for it runs here, on the giving thread.
    void give(bool pass) { settle(pass); }
    // Settles an answer not given yet as none (its time ran out); a later give() counts no more.
    void expire() { settle(std::nullopt); }
    // Runs `then` once with the answer (nothing when it expired): at once, on this thread, when it
    // is settled already, else on the thread that settles it. One continuation per answer.
    void whenGiven(Continuation then) {
        {
            std::lock_guard lock(mutex_);
            if (!given_.load(std::memory_order_relaxed)) {
                then_ = std::move(then);
                return;
            }
        }
        then(answer_);
    }
    // Without blocking, for a waiter that watches for a while before it sleeps.
    bool isGiven() const { return given_.load(std::memory_order_acquire); }

    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return given_.load(std::memory_order_relaxed); });
        return answer_.value_or(true);
    }
    // Nothing when no answer came in time.
    std::optional<bool> wait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [this] { return given_.load(std::memory_order_relaxed); }))
            return std::nullopt;
        return answer_;
    }

private:
    void settle(std::optional<bool> answer) {
        Continuation then;
        {
            std::lock_guard lock(mutex_);
            if (given_.load(std::memory_order_relaxed)) return;
            answer_ = answer;
            given_.store(true, std::memory_order_release);
            then = std::move(then_);
        }
        changed_.notify_one();
        if (then) then(answer);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> given_{false};
    std::optional<bool> answer_;
    Continuation then_;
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
