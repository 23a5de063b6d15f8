#pragma once
// Wall and monotonic time, and the one place every delayed task is scheduled, so that
// tests drive all timers by advancing a ManualClock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pellory::platform {

using WallTime = std::chrono::system_clock::time_point;
// Monotonic time since an arbitrary origin.
using Uptime = std::chrono::nanoseconds;
using Duration = std::chrono::nanoseconds;

// Converts seconds given as a floating-point value (the form the documents use) to a Duration.
Duration seconds(double value);

// A scheduled callback that can be cancelled; cancelling after it fired does nothing.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual Uptime uptime() const = 0;
    // Calls `fire` once when uptime() reaches `deadline`, on a thread of the clock's choosing
    // (the system clock's timer thread; the thread that advances a manual clock). `fire` must
    // only hand work on (enqueue it), never block.
    virtual std::shared_ptr<Cancellable> schedule(Uptime deadline, std::function<void()> fire) = 0;
};

// The installed clock; the system clock unless a test installed another.
std::shared_ptr<Clock> clock();
void installClock(std::shared_ptr<Clock> clock);

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    WallTime now() const override;
    Uptime uptime() const override;
    std::shared_ptr<Cancellable> schedule(Uptime deadline, std::function<void()> fire) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Time stands still until the test advances it; due callbacks fire, in deadline order
// (ties in scheduling order), on the advancing thread. Callbacks scheduled while advancing
// fire in the same advance when they fall due within it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime{} + std::chrono::hours(24 * 365 * 56));
    WallTime now() const override;
    Uptime uptime() const override;
    std::shared_ptr<Cancellable> schedule(Uptime deadline, std::function<void()> fire) override;

    void advance(Duration by);
    // Fires the earliest callback due at or before `limit`, first moving time up to its
    // deadline; returns false, leaving time alone, when none is due by then.
    bool fireNext(Uptime limit);
    void setNow(WallTime wall);  // moves wall time only; uptime is untouched
    std::size_t pendingCount() const;

private:
    struct Entry;
    mutable std::mutex mutex_;
    WallTime wall_;
    Uptime uptime_{};
    std::uint64_t nextSequence_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace pellory::platform
