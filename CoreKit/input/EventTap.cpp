#include "CoreKit/input/EventTap.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/RunLoop.h"

namespace pellory {

namespace {

constexpr const char* threadLabelPrefix = "com.veskor.pellory.eventtap.";
constexpr double watchdogIntervalSeconds = 5.0;

enum class StartOutcome { created, failed, stopped };

// Starts asked and not yet answered, in the whole process, so that tests can wait for them.
struct PendingStarts {
    std::mutex mutex;
    std::condition_variable none;
    int count = 0;
    int ending = 0;                               // answers whose after-all callbacks are still running
    std::vector<std::function<void()>> afterAll;  // told when the count comes to nothing

    void add() {
        std::lock_guard lock(mutex);
        ++count;
    }
    void remove() {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex);
            if (--count == 0) due.swap(afterAll);
            ++ending;
        }
        for (auto& done : due) done();
        {
            std::lock_guard lock(mutex);
            --ending;
        }
        none.notify_all();
    }
    bool isIdle() const { return count == 0 && ending == 0; }
    void after(std::function<void()> done) {
        {
            std::lock_guard lock(mutex);
            if (count > 0) {
                afterAll.push_back(std::move(done));
                return;
            }
        }
        done();
    }
    static PendingStarts& shared() {
        static PendingStarts* const pending = new PendingStarts;  // never destroyed: taps may outlive statics
        return *pending;
    }
};

// One try at making the tap: what the tap thread says, told to everyone who asked for this try.
// Only the first word counts.
class StartReport {
public:
    void add(EventTap::Started started) {
        PendingStarts::shared().add();
        {
            std::lock_guard lock(mutex_);
            if (!outcome_) {
                waiting_.push_back(std::move(started));
                return;
            }
        }
        tell(started, result());
    }

    void give(StartOutcome outcome, EventTapError error = {}) {
        std::vector<EventTap::Started> waiting;
        {
            std::lock_guard lock(mutex_);
            if (outcome_) return;
            outcome_ = outcome;
            error_ = std::move(error);
            waiting.swap(waiting_);
        }
        const auto answer = result();
        for (auto& started : waiting) tell(started, answer);
    }

private:
    EventTap::StartResult result() const {
        std::lock_guard lock(mutex_);
        if (*outcome_ == StartOutcome::failed) return std::unexpected(error_);
        return {};
    }
    static void tell(EventTap::Started& started, const EventTap::StartResult& answer) {
        if (started) started(answer);
        started = nullptr;  // what it holds goes before the start counts as answered
        PendingStarts::shared().remove();
    }

    mutable std::mutex mutex_;
    std::optional<StartOutcome> outcome_;
    EventTapError error_;
    std::vector<EventTap::Started> waiting_;
};

EventTapError tapError(const platform::TapCreationError& failure) {
    if (failure.kind == platform::TapCreationError::Kind::unavailable)
        return EventTapError{EventTapError::Kind::unavailable, failure.reason};
    return EventTapError{EventTapError::Kind::creationFailed, {}};
}

// Travels with the tap thread's first task. When the loop drops that task unrun (a stop() came
// first), destroying it still wakes the starter, so start() can never wait for a word that
// will not come.
struct StartReporter {
    explicit StartReporter(std::shared_ptr<StartReport> report) : report(std::move(report)) {}
    StartReporter(const StartReporter&) = delete;
    StartReporter& operator=(const StartReporter&) = delete;
    ~StartReporter() { report->give(StartOutcome::stopped); }
    std::shared_ptr<StartReport> report;
};

}  // namespace

std::string EventTapError::description() const {
    if (kind == Kind::unavailable) return "Could not create the event tap: " + reason + ".";
    return "Could not create the event tap. This usually means the Input Access or Input Devices permission has not "
           "been granted.";
}

struct EventTap::State : std::enable_shared_from_this<EventTap::State> {
    State(std::string label, std::uint64_t eventMask, platform::TapOptions options, Handler handler)
        : label(std::move(label)), eventMask(eventMask), options(options), handler(std::move(handler)) {}

    const std::string label;
    const std::uint64_t eventMask;
    const platform::TapOptions options;
    const Handler handler;
    std::atomic<std::int64_t> eventCount{0};

    mutable std::mutex mutex;
    platform::Swallowable swallowable;
    std::uint64_t swallowableVersion = 0;
    std::shared_ptr<const HeldElsewhereHandler> onHeldElsewhereChanged;
    std::shared_ptr<platform::TapPort> port;    // while a created tap has not been stopped
    std::shared_ptr<platform::RunLoop> thread;  // from start() until stop() or a failed creation
    bool loopRunning = false;                   // the thread has a created tap and runs its loop
    std::atomic<bool> toldCannotRun{false};     // the system could not switch the tap back on, and the log says so
    std::atomic<bool> calledWhereRead{false};

    std::shared_ptr<StartReport> starting;           // the try the thread makes or made
    std::shared_ptr<platform::RunLoop> endedThread;  // a failed try's, let go by the next start or stop

    void start(Started started);
    void runTapThread(std::shared_ptr<platform::RunLoop> loop, StartReport& report, platform::EventSystem& system);
    bool handle(platform::EventType type, platform::Event& event);
    void reEnableIfNeeded();
    void applySwallowable(const std::shared_ptr<platform::TapPort>& target);
    void stop();
    void tellHeldElsewhereChanged() const;
};

void EventTap::State::tellHeldElsewhereChanged() const {
    std::shared_ptr<const HeldElsewhereHandler> handler;
    std::shared_ptr<platform::TapPort> current;
    {
        std::lock_guard lock(mutex);
        handler = onHeldElsewhereChanged;
        current = port;
    }
    if (handler && *handler) (*handler)(current ? current->heldElsewhere() : platform::Swallowable{});
}

void EventTap::State::start(Started started) {
    std::shared_ptr<platform::RunLoop> loop;
    std::shared_ptr<StartReport> report;
    std::shared_ptr<platform::RunLoop> ended;
    {
        std::lock_guard lock(mutex);
        if (thread) {
            report = starting;  // under way or made: its answer is this one's
        } else {
            ended = std::move(endedThread);
            loop = platform::RunLoop::spawn(threadLabelPrefix + label, platform::Qos::userInteractive);
            thread = loop;
            report = starting = std::make_shared<StartReport>();
        }
    }
    ended.reset();  // a failed try's thread, already at its end
    report->add(std::move(started));
    if (!loop) return;
    loop->perform([self = shared_from_this(), weakLoop = std::weak_ptr(loop),
                   reporter = std::make_shared<StartReporter>(report), system = platform::events()] {
        if (auto running = weakLoop.lock()) self->runTapThread(std::move(running), *reporter->report, *system);
    });
}

// The tap thread's first task.
void EventTap::State::runTapThread(std::shared_ptr<platform::RunLoop> loop, StartReport& report,
                                   platform::EventSystem& system) {
    {
        std::lock_guard lock(mutex);
        if (thread != loop) return;  // stopped before the tap was made
    }

    std::shared_ptr<platform::TapPort> created;
    // A backend that throws has not made a tap either; only a grant is thought to help then.
    EventTapError failure;
    try {
        auto result = system.createTap(
            options, eventMask,
            [self = shared_from_this()](platform::EventType type, platform::Event& event) {
                return self->handle(type, event);
            },
            *loop);
        if (result)
            created = std::move(*result);
        else
            failure = tapError(result.error());
    } catch (...) {
        // A backend that throws has not made a tap; the starter must hear so either way.
    }

    if (!created) {
        // The engine that asked says it where a user reads it; taps often fail together, for one cause.
        if (failure.isPermissionMissing())
            Log::core().debug("tapCreate failed for '{public}' — missing permission?", label);
        else
            Log::core().debug("tapCreate failed for '{public}' — {public}", label, failure.reason);
        {
            // Kept for the owner's thread to let go, which waits for this thread's end.
            std::lock_guard lock(mutex);
            if (thread == loop) endedThread = std::exchange(thread, nullptr);
        }
        loop->stop();  // the thread ends after this task
        loop.reset();
        report.give(StartOutcome::failed, std::move(failure));
        return;
    }

    created->setCalledWhereRead(calledWhereRead.load());
    created->setEnabled(true);
    bool stored = false;
    {
        std::lock_guard lock(mutex);
        if (thread == loop) {
            port = created;
            loopRunning = true;
            stored = true;
            toldCannotRun = false;
        }
    }
    if (!stored) {
        // A stop() came while the tap was being made: it found no tap to switch off.
        created->setEnabled(false);
        report.give(StartOutcome::stopped);
        return;
    }

    created->setOnHeldElsewhereChanged([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tellHeldElsewhereChanged();
    });
    applySwallowable(created);
    if (!created->heldElsewhere().isEmpty()) tellHeldElsewhereChanged();

    // Only a tap the system may switch off without a word needs someone to look: every other is
    // told (handle()), so at rest nothing wakes for it. Never cancelled: the loop drops it when it
    // stops.
    if (created->maySwitchOffSilently())
        loop->addTimer(platform::seconds(watchdogIntervalSeconds), true, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->reEnableIfNeeded();
        });
    Log::core().info("Event tap '{public}' started", label);
    report.give(StartOutcome::created);
}

bool EventTap::State::handle(platform::EventType type, platform::Event& event) {
    eventCount.fetch_add(1, std::memory_order_relaxed);
    switch (type) {
    case platform::EventTypes::tapDisabledByTimeout:
        Log::core().error("Event tap '{public}' disabled by timeout; re-enabling", label);
        reEnableIfNeeded();
        return true;
    case platform::EventTypes::tapDisabledByUserInput:
        Log::core().notice("Event tap '{public}' disabled by user input; re-enabling", label);
        reEnableIfNeeded();
        return true;
    default: return handler(type, event);
    }
}

void EventTap::State::reEnableIfNeeded() {
    std::shared_ptr<platform::TapPort> current;
    {
        std::lock_guard lock(mutex);
        current = port;
    }
    if (!current) {
        Log::core().error("Watchdog: tap '{public}' has no port", label);
        return;
    }
    // A tap that is on is the usual answer, so it says nothing.
    if (current->isEnabled()) return;
    // One the system can no longer run (its connection to the display server is gone) was
    // reported once; later looks try again quietly.
    if (!toldCannotRun) {
        Log::core().info("Watchdog: tap '{public}' enabled=false events={public}", label,
                         eventCount.load(std::memory_order_relaxed));
        Log::core().error("Event tap '{public}' found disabled; re-enabling", label);
    }
    current->setEnabled(true);
    if (current->isEnabled())
        toldCannotRun = false;
    else if (!toldCannotRun.exchange(true))
        Log::core().error("Event tap '{public}' could not be switched back on: the system can no longer run it", label);
}

// Outside the lock, as the backend may talk to the system; a declaration that overtook this one
// is applied after it, so the latest one always ends in force.
void EventTap::State::applySwallowable(const std::shared_ptr<platform::TapPort>& target) {
    while (true) {
        platform::Swallowable what;
        std::uint64_t version = 0;
        {
            std::lock_guard lock(mutex);
            if (port != target) return;
            what = swallowable;
            version = swallowableVersion;
        }
        target->setSwallowable(std::move(what));
        std::lock_guard lock(mutex);
        if (swallowableVersion == version) return;
    }
}

void EventTap::State::stop() {
    std::shared_ptr<platform::TapPort> stoppedPort;
    std::shared_ptr<platform::RunLoop> stoppedThread;
    bool wasRunningLoop = false;
    {
        std::lock_guard lock(mutex);
        stoppedPort = std::move(port);
        stoppedThread = thread ? std::move(thread) : std::move(endedThread);
        wasRunningLoop = std::exchange(loopRunning, false);
    }
    bool heldAnything = false;
    if (stoppedPort) {
        stoppedPort->setEnabled(false);
        stoppedPort->setOnHeldElsewhereChanged(nullptr);
        heldAnything = !stoppedPort->heldElsewhere().isEmpty();
        stoppedPort.reset();  // out of the stream before its loop goes
    }
    // Stopping the loop object ends the thread in every state, even one still making its tap;
    // from another thread this waits until the thread has ended.
    if (stoppedThread) stoppedThread->stop();
    if (wasRunningLoop) Log::core().debug("Event tap '{public}' run loop exited", label);
    Log::core().info("Event tap '{public}' stopped", label);
    if (heldAnything) tellHeldElsewhereChanged();
}

EventTap::EventTap(std::string label, std::uint64_t eventMask, platform::TapOptions options, Handler handler)
    : state_(std::make_shared<State>(std::move(label), eventMask, options, std::move(handler))) {}

EventTap::~EventTap() {
    if (isRunning()) stop();
}

void EventTap::start(Started started) { state_->start(std::move(started)); }

EventTap::StartResult EventTap::start() {
    auto result = startAndWait([this](Started started) { state_->start(std::move(started)); });
    std::shared_ptr<platform::RunLoop> ended;
    {
        std::lock_guard lock(state_->mutex);
        ended = std::move(state_->endedThread);
    }
    ended.reset();  // a failed try's thread has ended when this returns
    return result;
}

EventTap::StartResult EventTap::startAndWait(const std::function<void(Started)>& start) {
    auto answer = std::make_shared<std::promise<StartResult>>();
    auto told = answer->get_future();
    start([answer](StartResult result) { answer->set_value(std::move(result)); });
    return told.get();
}

void EventTap::afterStarts(std::function<void()> done) { PendingStarts::shared().after(std::move(done)); }

void EventTap::waitForStarts() {
    auto& pending = PendingStarts::shared();
    std::unique_lock lock(pending.mutex);
    pending.none.wait(lock, [&] { return pending.isIdle(); });
}

void EventTap::stop() { state_->stop(); }

bool EventTap::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->thread != nullptr;
}

void EventTap::setSwallowable(platform::Swallowable what) {
    std::shared_ptr<platform::TapPort> current;
    {
        std::lock_guard lock(state_->mutex);
        state_->swallowable = std::move(what);
        ++state_->swallowableVersion;
        current = state_->port;
    }
    if (current) state_->applySwallowable(current);
}

void EventTap::setCalledWhereRead(bool calledWhereRead) {
    std::shared_ptr<platform::TapPort> current;
    {
        std::lock_guard lock(state_->mutex);
        state_->calledWhereRead = calledWhereRead;
        current = state_->port;
    }
    if (current) current->setCalledWhereRead(calledWhereRead);
}

platform::Swallowable EventTap::heldElsewhere() const {
    std::shared_ptr<platform::TapPort> current;
    {
        std::lock_guard lock(state_->mutex);
        current = state_->port;
    }
    return current ? current->heldElsewhere() : platform::Swallowable{};
}

void EventTap::retryHeldElsewhere() {
    std::shared_ptr<platform::TapPort> current;
    {
        std::lock_guard lock(state_->mutex);
        current = state_->port;
    }
    if (current) current->retryHeldElsewhere();
}

void EventTap::setOnHeldElsewhereChanged(HeldElsewhereHandler handler) {
    auto shared = handler ? std::make_shared<const HeldElsewhereHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(state_->mutex);
    state_->onHeldElsewhereChanged = std::move(shared);
}

std::int64_t EventTap::eventCount() const { return state_->eventCount.load(std::memory_order_relaxed); }

const std::string& EventTap::label() const { return state_->label; }

std::uint64_t EventTap::eventMask() const { return state_->eventMask; }

platform::TapOptions EventTap::options() const { return state_->options; }

}  // namespace pellory
