#include "PlatformKit/dispatch/Clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <map>
#include <optional>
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

// The timer thread sleeps in a read of a timerfd that always holds the earliest deadline. Whoever
// schedules an earlier one moves the timerfd's deadline itself, so arming a timer wakes no thread:
// the thread wakes only when a deadline falls due (or for its end). Without a timerfd (out of file
// descriptors) it waits on a condition variable instead, which an earlier deadline wakes.
struct SystemClock::State {
    using Key = std::pair<Uptime, std::uint64_t>;

    State() : timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {}
    ~State() {
        if (timer >= 0) ::close(timer);
    }

    std::mutex mutex;
    std::condition_variable moved;  // only without a timerfd
    std::map<Key, std::shared_ptr<detail::TimerEntry>> entries;
    std::uint64_t nextSequence = 0;
    bool stopping = false;
    std::thread thread;
    const int timer;

    static Uptime uptimeNow() {
        return std::chrono::duration_cast<Uptime>(std::chrono::steady_clock::now().time_since_epoch());
    }

    // Under `mutex`. Zero disarms a timerfd, so a deadline at or before the origin asks for the
    // first nanosecond, long past.
    void arm(std::optional<Uptime> deadline) {
        if (timer < 0) {
            moved.notify_all();
            return;
        }
        itimerspec when{};
        if (deadline) {
            const auto at = std::max<Uptime>(*deadline, Uptime(1));
            when.it_value.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(at).count());
            when.it_value.tv_nsec = static_cast<long>((at % std::chrono::seconds(1)).count());
        }
        ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
    }

    void run() {
        setCurrentThreadName("clock.timer");
        for (;;) {
            std::uint64_t expirations = 0;
            // Woken by the earliest deadline, however early it was moved meanwhile.
            if (timer >= 0 && ::read(timer, &expirations, sizeof expirations) < 0 && errno != EINTR && errno != EAGAIN)
                return;
            std::vector<std::shared_ptr<detail::TimerEntry>> due;
            {
                std::unique_lock lock(mutex);
                if (timer < 0 && !stopping) {
                    using Steady = std::chrono::steady_clock;
                    if (entries.empty())
                        moved.wait(lock);
                    else
                        moved.wait_until(lock, Steady::time_point(std::chrono::duration_cast<Steady::duration>(
                                                   entries.begin()->first.first)));
                }
                if (stopping) return;
                const Uptime now = uptimeNow();
                while (!entries.empty() && entries.begin()->first.first <= now) {
                    due.push_back(std::move(entries.begin()->second));
                    entries.erase(entries.begin());
                }
                arm(entries.empty() ? std::nullopt : std::optional(entries.begin()->first.first));
            }
            for (auto& entry : due)
                if (auto fire = entry->take()) fire();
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
        // The thread re-reads the earliest deadline when the old one wakes it; no need to wake it now.
    }
};

SystemClock::SystemClock() : state_(std::make_shared<State>()) {}

SystemClock::~SystemClock() {
    std::map<State::Key, std::shared_ptr<detail::TimerEntry>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->entries);
        // Due at once: the thread wakes, sees the end and leaves.
        state_->arm(Uptime(1));
    }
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
    {
        std::lock_guard lock(state_->mutex);
        entry = std::make_shared<detail::TimerEntry>(deadline, state_->nextSequence++, std::move(fire));
        if (!state_->stopping) {
            const auto placed = state_->entries.emplace(State::Key{deadline, entry->sequence}, entry).first;
            // A later deadline waits behind the one the timerfd already holds.
            if (placed == state_->entries.begin()) state_->arm(deadline);
            // The thread starts with the first timer, so a clock nobody schedules on costs nothing.
            if (!state_->thread.joinable()) state_->thread = std::thread([state = state_] { state->run(); });
        }
    }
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
