#include "PlatformKit/dispatch/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/DelayedTask.h"

namespace pellory::platform {

struct RunLoop::State {
    struct Source {
        std::uint64_t id;
        int fd;
        std::shared_ptr<std::function<void()>> onReadable;
    };

    struct Deadline {
        std::uint64_t id;
        std::chrono::steady_clock::time_point at;
        std::function<void()> task;
    };

    std::string label;
    Qos qos = Qos::defaultQos;
    int wakeFd = -1;

    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::vector<Source> sources;
    std::map<std::uint64_t, std::shared_ptr<Timer>> timers;
    std::vector<Deadline> deadlines;  // few: watchdogs
    std::uint64_t nextId = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::thread::id> loopThread;

    std::mutex joinMutex;
    std::thread thread;

    ~State() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    bool isCurrent() const { return loopThread.load() == std::this_thread::get_id(); }

    void wake() const {
        const std::uint64_t one = 1;
        const auto written = ::write(wakeFd, &one, sizeof one);
        static_cast<void>(written);  // only fails when the counter is already non-zero
    }

    void perform(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;  // `task` goes after the lock is released
            tasks.push_back(std::move(task));
        }
        wake();
    }

    void removeSource(std::uint64_t id) {
        std::shared_ptr<std::function<void()>> removed;
        {
            std::lock_guard lock(mutex);
            auto found = std::find_if(sources.begin(), sources.end(), [id](const Source& s) { return s.id == id; });
            if (found == sources.end()) return;
            removed = std::move(found->onReadable);
            sources.erase(found);
        }
        wake();
    }

    // The poll's time-out for the earliest deadline, in whole milliseconds rounded up; -1 without.
    int pollTimeoutLocked(std::chrono::steady_clock::time_point now) const {
        if (deadlines.empty()) return -1;
        auto earliest = deadlines.front().at;
        for (const auto& deadline : deadlines) earliest = std::min(earliest, deadline.at);
        if (earliest <= now) return 0;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
        return static_cast<int>(std::min<long long>(wait, 24LL * 3600 * 1000));
    }

    // The deadlines that have passed, earliest first, taken out of the list.
    std::vector<Deadline> takeDueDeadlines() {
        std::vector<Deadline> due;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        for (auto it = deadlines.begin(); it != deadlines.end();) {
            if (it->at > now) {
                ++it;
                continue;
            }
            due.push_back(std::move(*it));
            it = deadlines.erase(it);
        }
        std::ranges::sort(due, [](const Deadline& a, const Deadline& b) { return a.at < b.at; });
        return due;
    }

    void removeDeadline(std::uint64_t id) {
        std::function<void()> removed;  // destroyed after the lock is released
        std::lock_guard lock(mutex);
        auto found = std::find_if(deadlines.begin(), deadlines.end(), [id](const Deadline& d) { return d.id == id; });
        if (found == deadlines.end()) return;
        removed = std::move(found->task);
        deadlines.erase(found);
    }

    void removeTimer(std::uint64_t id) {
        std::shared_ptr<Timer> removed;
        std::lock_guard lock(mutex);
        if (auto found = timers.find(id); found != timers.end()) {
            removed = std::move(found->second);
            timers.erase(found);
        }
    }

    void run();
    void stop();
};

// A timer owned by its loop. The clock's callback holds it only weakly, so a timer the loop
// dropped is gone even while the clock still has an entry for it.
class RunLoop::Timer final : public Cancellable, public std::enable_shared_from_this<RunLoop::Timer> {
public:
    Timer(std::uint64_t id, Duration interval, bool repeats, std::function<void()> callback,
          std::shared_ptr<Clock> clock, std::weak_ptr<RunLoop::State> loop)
        : id_(id),
          interval_(interval),
          repeats_(repeats),
          callback_(std::move(callback)),
          clock_(std::move(clock)),
          loop_(std::move(loop)) {}

    void arm(Uptime deadline) {
        auto pending = clock_->schedule(deadline, [weak = weak_from_this()] {
            if (auto timer = weak.lock()) timer->fired();
        });
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                pending_ = std::move(pending);
                return;
            }
        }
        pending->cancel();
    }

    void cancel() override {
        std::shared_ptr<Cancellable> pending;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            pending = std::move(pending_);
        }
        if (pending) pending->cancel();
        if (auto loop = loop_.lock()) loop->removeTimer(id_);
    }

    bool isCancelled() const override {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    std::uint64_t id() const { return id_; }

private:
    // On the clock's thread: hand the callback to the loop, and re-arm from this firing.
    void fired() {
        if (isCancelled()) return;
        auto loop = loop_.lock();
        if (!loop) return;
        loop->perform([weak = weak_from_this()] {
            if (auto timer = weak.lock()) timer->runOnLoop();
        });
        if (repeats_) arm(detail::saturatingAdd(clock_->uptime(), interval_));
    }

    void runOnLoop() {
        if (isCancelled()) return;
        callback_();
        if (!repeats_)
            if (auto loop = loop_.lock()) loop->removeTimer(id_);
    }

    const std::uint64_t id_;
    const Duration interval_;
    const bool repeats_;
    const std::function<void()> callback_;
    const std::shared_ptr<Clock> clock_;
    const std::weak_ptr<RunLoop::State> loop_;

    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<Cancellable> pending_;
};

// A deadline of performAt(): cancelling takes it out of its loop's list, waking nobody.
class RunLoop::DeadlineTask final : public Cancellable {
public:
    DeadlineTask(std::uint64_t id, std::weak_ptr<RunLoop::State> loop) : id_(id), loop_(std::move(loop)) {}
    void cancel() override;
    bool isCancelled() const override { return cancelled_.load(); }

private:
    const std::uint64_t id_;
    const std::weak_ptr<RunLoop::State> loop_;
    std::atomic<bool> cancelled_{false};
};

void RunLoop::DeadlineTask::cancel() {
    if (cancelled_.exchange(true)) return;
    if (auto loop = loop_.lock()) loop->removeDeadline(id_);
}

void RunLoop::State::run() {
    loopThread.store(std::this_thread::get_id());
    setCurrentThreadName(label);
    applyQosToCurrentThread(qos);

    std::vector<pollfd> polled;
    std::vector<std::uint64_t> ids;
    while (!stopping) {
        polled.assign(1, pollfd{wakeFd, POLLIN, 0});
        ids.clear();
        int timeout = -1;
        {
            std::lock_guard lock(mutex);
            for (const auto& source : sources) {
                polled.push_back(pollfd{source.fd, POLLIN, 0});
                ids.push_back(source.id);
            }
            timeout = pollTimeoutLocked(std::chrono::steady_clock::now());
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOMEM) continue;
            std::fprintf(stderr, "RunLoop \"%s\": poll failed (%s); the loop stops.\n", label.c_str(),
                         std::strerror(errno));
            break;
        }
        if (polled[0].revents & POLLIN) {
            std::uint64_t count = 0;
            const auto got = ::read(wakeFd, &count, sizeof count);
            static_cast<void>(got);  // EAGAIN only: someone else's wake-up was already consumed
        }

        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(tasks);
        }
        for (auto& task : batch) {
            if (stopping) break;
            task();
            task = nullptr;
        }
        batch.clear();

        if (timeout >= 0)
            for (auto& deadline : takeDueDeadlines()) {
                if (stopping) break;
                deadline.task();
            }

        for (std::size_t i = 1; i < polled.size() && !stopping; ++i) {
            const auto events = polled[i].revents;
            if (events == 0) continue;
            const auto id = ids[i - 1];
            if (events & POLLNVAL) {
                // Closed without disconnecting; polling it again would spin.
                removeSource(id);
                continue;
            }
            std::shared_ptr<std::function<void()>> onReadable;
            {
                std::lock_guard lock(mutex);
                auto found = std::find_if(sources.begin(), sources.end(), [id](const Source& s) { return s.id == id; });
                if (found != sources.end()) onReadable = found->onReadable;
            }
            if (onReadable) (*onReadable)();
        }
    }

    std::deque<std::function<void()>> droppedTasks;
    std::vector<Source> droppedSources;
    std::map<std::uint64_t, std::shared_ptr<Timer>> droppedTimers;
    std::vector<Deadline> droppedDeadlines;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        droppedDeadlines.swap(deadlines);
        droppedTasks.swap(tasks);
        droppedSources.swap(sources);
        droppedTimers.swap(timers);
    }
    for (auto& [id, timer] : droppedTimers) timer->cancel();
}

void RunLoop::State::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake();
    if (isCurrent()) return;
    std::lock_guard lock(joinMutex);
    if (thread.joinable()) thread.join();
}

std::shared_ptr<RunLoop> RunLoop::spawn(std::string label, Qos qos) {
    auto state = std::make_shared<State>();
    state->label = std::move(label);
    state->qos = qos;
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    {
        std::lock_guard lock(state->joinMutex);
        state->thread = std::thread([state] { state->run(); });
    }
    return std::shared_ptr<RunLoop>(new RunLoop(state));
}

RunLoop::RunLoop(std::shared_ptr<State> state) : state_(std::move(state)) {}

RunLoop::~RunLoop() {
    state_->stop();
    // Dropped from a callback on the loop thread: that thread keeps the state and ends by itself.
    std::lock_guard lock(state_->joinMutex);
    if (state_->thread.joinable()) state_->thread.detach();
}

void RunLoop::perform(std::function<void()> task) { state_->perform(std::move(task)); }

std::shared_ptr<Cancellable> RunLoop::addTimer(Duration interval, bool repeats, std::function<void()> callback) {
    auto clock = platform::clock();
    const auto deadline = detail::saturatingAdd(clock->uptime(), interval);
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(state_->mutex);
        timer = std::make_shared<Timer>(state_->nextId++, interval, repeats && interval > Duration::zero(),
                                        std::move(callback), std::move(clock), state_);
        if (!state_->stopping) state_->timers.emplace(timer->id(), timer);
    }
    if (state_->stopping)
        timer->cancel();
    else
        timer->arm(deadline);
    return timer;
}

std::shared_ptr<Cancellable> RunLoop::performAt(std::chrono::steady_clock::time_point deadline,
                                                std::function<void()> task) {
    std::uint64_t id = 0;
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        if (!state_->stopping) {
            // Another thread's loop may be asleep past it; the loop's own reads it before it sleeps.
            wake = !state_->isCurrent() &&
                   (state_->deadlines.empty() ||
                    std::ranges::all_of(state_->deadlines, [&](const auto& d) { return deadline < d.at; }));
            state_->deadlines.push_back({id, deadline, std::move(task)});
        }
    }
    if (wake) state_->wake();
    return std::make_shared<DeadlineTask>(id, state_);
}

Connection RunLoop::addFileDescriptorSource(int fd, std::function<void()> onReadable) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->sources.push_back({id, fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
    }
    state_->wake();
    return Connection([weak = std::weak_ptr(state_), id] {
        if (auto state = weak.lock()) state->removeSource(id);
    });
}

void RunLoop::stop() { state_->stop(); }

bool RunLoop::isCurrent() const { return state_->isCurrent(); }

const std::string& RunLoop::label() const { return state_->label; }

}  // namespace pellory::platform
