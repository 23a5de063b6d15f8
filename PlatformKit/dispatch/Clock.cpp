#include "PlatformKit/dispatch/Clock.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

#include "PlatformKit/BackendSlot.h"
#include "PlatformKit/dispatch/DelayedTask.h"
#include "PlatformKit/dispatch/Qos.h"

namespace pellory::platform {

namespace detail {

// One scheduled callback. Its own lock makes cancel() and firing exclusive: whichever comes
// first wins.
class TimerEntry : public Cancellable {
public:
    TimerEntry(Uptime deadline, std::uint64_t sequence, std::function<void()> fire)
        : deadline(deadline), sequence(sequence), fire_(std::move(fire)) {}

    void cancel() override {
        std::function<void()> dropped;
        std::lock_guard lock(mutex_);
        if (fired_ || cancelled_) return;
        cancelled_ = true;
        dropped = std::move(fire_);
    }

    bool isCancelled() const override {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // The callback to call now, or nothing when the entry was cancelled.
    std::function<void()> take() {
        std::lock_guard lock(mutex_);
        if (fired_ || cancelled_) return {};
        fired_ = true;
        return std::move(fire_);
    }

    const Uptime deadline;
    const std::uint64_t sequence;

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    bool cancelled_ = false;
    std::function<void()> fire_;
};

}  // namespace detail

Duration seconds(double value) {
    using Seconds = std::chrono::duration<double>;
    if (std::isnan(value)) return Duration::zero();
    const double limit = std::chrono::duration_cast<Seconds>(Duration::max()).count();
    if (value >= limit) return Duration::max();
    if (value <= -limit) return Duration::min();
    return std::chrono::round<Duration>(Seconds(value));
}

// ---- The installed clock ----

namespace {

BackendSlot<Clock>& installedClock() {
    static auto& slot =
        leakedSlot<Clock>("Clock", []() -> std::shared_ptr<Clock> { return std::make_shared<SystemClock>(); });
    return slot;
}

}  // namespace

std::shared_ptr<Clock> clock() { return installedClock().get(); }

void installClock(std::shared_ptr<Clock> clock) { installedClock().install(std::move(clock)); }

// ---- SystemClock ----

struct SystemClock::State {
    using Key = std::pair<Uptime, std::uint64_t>;

    std::mutex mutex;
    std::condition_variable wakeUp;
    std::map<Key, std::shared_ptr<detail::TimerEntry>> entries;
    std::uint64_t nextSequence = 0;
    bool stopping = false;
    std::thread thread;

    static Uptime uptimeNow() {
        return std::chrono::duration_cast<Uptime>(std::chrono::steady_clock::now().time_since_epoch());
    }

    void run() {
        setCurrentThreadName("clock.timer");
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (entries.empty()) {
                wakeUp.wait(lock);
                continue;
            }
            const Uptime deadline = entries.begin()->first.first;
            const Uptime now = uptimeNow();
            if (now < deadline) {
                using Steady = std::chrono::steady_clock;
                wakeUp.wait_until(lock, Steady::time_point(std::chrono::duration_cast<Steady::duration>(deadline)));
                continue;
            }
            std::vector<std::shared_ptr<detail::TimerEntry>> due;
            while (!entries.empty() && entries.begin()->first.first <= now) {
                due.push_back(std::move(entries.begin()->second));
                entries.erase(entries.begin());
            }
            lock.unlock();
            for (auto& entry : due)
                if (auto fire = entry->take()) fire();
            due.clear();
            lock.lock();
        }
    }

    void remove(const detail::TimerEntry& entry) {
        std::shared_ptr<detail::TimerEntry> removed;
        std::lock_guard lock(mutex);
        auto found = entries.find(Key{entry.deadline, entry.sequence});
        if (found != entries.end()) {
            removed = std::move(found->second);
            entries.erase(found);
        }
        // The timer thread re-reads the earliest deadline the next time it wakes; no need to wake it.
    }
};

SystemClock::SystemClock() : state_(std::make_shared<State>()) {}

SystemClock::~SystemClock() {
    std::map<State::Key, std::shared_ptr<detail::TimerEntry>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->entries);
    }
    state_->wakeUp.notify_all();
    if (state_->thread.joinable()) {
        // A callback may hold the last reference to this clock; the thread owns the state too.
        if (state_->thread.get_id() == std::this_thread::get_id())
            state_->thread.detach();
        else
            state_->thread.join();
    }
}

WallTime SystemClock::now() const { return std::chrono::system_clock::now(); }

Uptime SystemClock::uptime() const { return State::uptimeNow(); }

std::shared_ptr<Cancellable> SystemClock::schedule(Uptime deadline, std::function<void()> fire) {
    // Cancelling also takes the entry out of the clock, so abandoned far-off timers cost nothing.
    class Timer final : public Cancellable {
    public:
        Timer(std::shared_ptr<detail::TimerEntry> entry, std::weak_ptr<State> state)
            : entry_(std::move(entry)), state_(std::move(state)) {}
        void cancel() override {
            entry_->cancel();
            if (auto state = state_.lock()) state->remove(*entry_);
        }
        bool isCancelled() const override { return entry_->isCancelled(); }

    private:
        std::shared_ptr<detail::TimerEntry> entry_;
        std::weak_ptr<State> state_;
    };

    std::shared_ptr<detail::TimerEntry> entry;
    bool earliest = false;
    {
        std::lock_guard lock(state_->mutex);
        entry = std::make_shared<detail::TimerEntry>(deadline, state_->nextSequence++, std::move(fire));
        if (!state_->stopping) {
            const auto placed = state_->entries.emplace(State::Key{deadline, entry->sequence}, entry).first;
            earliest = placed == state_->entries.begin();
            // The thread starts with the first timer, so a clock nobody schedules on costs nothing.
            if (!state_->thread.joinable()) state_->thread = std::thread([state = state_] { state->run(); });
        }
    }
    // A later deadline waits behind the one the thread already sleeps towards: no need to wake it.
    if (earliest) state_->wakeUp.notify_all();
    return std::make_shared<Timer>(entry, state_);
}

// ---- ManualClock ----

struct ManualClock::Entry final : detail::TimerEntry {
    using TimerEntry::TimerEntry;
};

ManualClock::ManualClock(WallTime start) : wall_(start) {}

WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

Uptime ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

std::shared_ptr<Cancellable> ManualClock::schedule(Uptime deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const auto& entry) { return entry->isCancelled(); });
    auto entry = std::make_shared<Entry>(deadline, nextSequence_++, std::move(fire));
    entries_.push_back(entry);
    return entry;
}

bool ManualClock::fireNext(Uptime limit) {
    std::shared_ptr<Entry> next;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const auto& entry) { return entry->isCancelled(); });
        auto earliest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return std::pair(a->deadline, a->sequence) < std::pair(b->deadline, b->sequence);
        });
        if (earliest == entries_.end() || (*earliest)->deadline > limit) return false;
        next = std::move(*earliest);
        entries_.erase(earliest);
        // Callbacks read uptime() and see their own deadline.
        if (next->deadline > uptime_) {
            wall_ += std::chrono::duration_cast<WallTime::duration>(next->deadline - uptime_);
            uptime_ = next->deadline;
        }
    }
    if (auto fire = next->take()) fire();
    return true;
}

void ManualClock::advance(Duration by) {
    Uptime target;
    {
        std::lock_guard lock(mutex_);
        target = detail::saturatingAdd(uptime_, by);
    }
    while (fireNext(target)) {}
    std::lock_guard lock(mutex_);
    if (target > uptime_) {
        wall_ += std::chrono::duration_cast<WallTime::duration>(target - uptime_);
        uptime_ = target;
    }
}

void ManualClock::setNow(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry->isCancelled(); }));
}

}  // namespace pellory::platform
