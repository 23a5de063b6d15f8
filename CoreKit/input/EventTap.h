#pragma once
// One labelled tap on the input-event stream, on a thread of its own that runs the tap's loop.
// The tap is switched back on whenever the system switched it off: when the system says so, and,
// for a tap the system may switch off without a word, by a watchdog on that thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/events/EventTaps.h"

namespace pellory {

struct EventTapError {
    // creationFailed: refused for want of a permission; unavailable: the platform cannot make
    // taps at all, for `reason`.
    enum class Kind { creationFailed, unavailable };
    Kind kind = Kind::creationFailed;
    std::string reason;

    std::string description() const;
    // Whether a grant could let the tap start.
    bool isPermissionMissing() const { return kind == Kind::creationFailed; }
    friend bool operator==(const EventTapError&, const EventTapError&) = default;
};

class EventTap {
public:
    // Runs on the tap thread for every event of a type in the mask; returns true to let the event
    // go on, false to swallow it (an active tap only). It must be quick and must not touch
    // user-interface state.
    using Handler = std::function<bool(platform::EventType, platform::Event&)>;

    EventTap(std::string label, std::uint64_t eventMask, platform::TapOptions options, Handler handler);
    // A tap still running is stopped.
    ~EventTap();
    EventTap(const EventTap&) = delete;
    EventTap& operator=(const EventTap&) = delete;

    // What a start says: the tap was made (or a stop() overtook it, and the tap is idle as that
    // stop() left it), or why it could not be.
    using StartResult = std::expected<void, EventTapError>;
    using Started = std::function<void(StartResult)>;
    // Starts the tap thread and returns at once; the tap is made on that thread, which may wait
    // for the display server. `started` is called exactly once, on any thread and with no lock
    // held: on the tap thread when it has tried, or at once when the tap already runs. A start
    // while one is under way hears the same answer.
    void start(Started started);
    // The same, waiting without a time limit for the answer: for probes and tests, never the
    // main thread.
    StartResult start();
    // Calls `start` with an answer and waits for it: how an owner that starts its tap through
    // start(Started) offers a waiting start too.
    static StartResult startAndWait(const std::function<void(Started)>& start);
    // Calls `done` once no start asked in this process waits for its answer: at once on this
    // thread when none does, else on the thread that gives the last answer, after it.
    static void afterStarts(std::function<void()> done);
    // Waits until every start asked so far in this process has been answered (tests).
    static void waitForStarts();
    // Switches the tap off and ends its thread; safe in every state, from any thread.
    void stop();
    // From start() until stop() or a creation that failed, so also while the tap is being made.
    bool isRunning() const;
    // What the tap may swallow (see platform::Swallowable); kept across stop() and start(), and
    // in force before start() returns.
    void setSwallowable(platform::Swallowable what);
    // What another program holds of that declaration, so that it never reaches this tap to
    // swallow (platform::TapPort::heldElsewhere); empty while the tap does not run.
    platform::Swallowable heldElsewhere() const;
    // Called with the new heldElsewhere() on any thread, with no lock held, after it changed, a
    // start and a stop included.
    using HeldElsewhereHandler = std::function<void(const platform::Swallowable&)>;
    void setOnHeldElsewhereChanged(HeldElsewhereHandler handler);
    // Asks again for what heldElsewhere() holds (platform::TapPort::retryHeldElsewhere); never
    // waits. Does nothing while the tap does not run.
    void retryHeldElsewhere();
    // The handler is quick, never waits and may run on any thread: the system may call it where
    // it reads the event (platform::TapPort::setCalledWhereRead). Kept across stop() and start().
    void setCalledWhereRead(bool calledWhereRead);
    // Callbacks received since this object was made, the disabled notifications included.
    std::int64_t eventCount() const;

    const std::string& label() const;
    std::uint64_t eventMask() const;
    platform::TapOptions options() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory
