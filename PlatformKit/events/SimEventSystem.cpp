#include "PlatformKit/events/SimEventSystem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/events/TapAnswer.h"

namespace pellory::platform {

namespace {

// Answers usually come within microseconds, sooner than a sleeping thread wakes up; so a waiter
// watches `ready` for a short while before it blocks.
template <class Ready>
bool spinUntil(Ready ready) {
    constexpr auto limit = std::chrono::microseconds(20);
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() - start > limit) return false;
    }
}

}  // namespace

struct SimEventSystem::Tap::Inner {
    Inner(TapOptions options, std::uint64_t mask, TapCallback callback, RunLoop& loop)
        : options(options), mask(mask), loop(&loop), callback(std::make_shared<TapCallback>(std::move(callback))) {}

    const TapOptions options;
    const std::uint64_t mask;
    std::atomic<bool> enabled{true};

    mutable std::mutex swallowableMutex;
    Swallowable swallowable;

    bool maySwallow(EventType type, const Event& event) const {
        std::lock_guard lock(swallowableMutex);
        return swallowable.covers(type, event);
    }

    // What another program holds of the declaration, as last told, and who hears of changes.
    Swallowable heldElsewhere;
    std::shared_ptr<const std::function<void()>> onHeldElsewhereChanged;
    std::shared_ptr<const std::function<void()>> updateHeldElsewhere(const Swallowable& heldByOthers) {
        std::lock_guard lock(swallowableMutex);
        auto now = swallowable.common(heldByOthers);
        if (now == heldElsewhere) return nullptr;
        heldElsewhere = std::move(now);
        return onHeldElsewhereChanged;
    }

    std::mutex mutex;
    RunLoop* loop;  // null once the port is gone
    std::shared_ptr<TapCallback> callback;

    // On the stream thread: runs the callback on the tap's loop and waits for its answer.
    // A removed tap, or a loop that drops the call, lets the event pass.
    bool deliver(EventType type, Event& event) {
        auto answer = std::make_shared<TapAnswer>();
        {
            std::lock_guard lock(mutex);
            if (!loop) return true;
            loop->perform([call = std::make_shared<PendingTapCall>(answer), callback = callback, type, &event] {
                call->answer->give((*callback)(type, event));
            });
        }
        spinUntil([&answer] { return answer->isGiven(); });
        return answer->wait();
    }

    // Runs nothing on the tap's loop and waits for it.
    void sync() {
        auto answer = std::make_shared<TapAnswer>();
        {
            std::lock_guard lock(mutex);
            if (!loop) return;
            loop->perform([call = std::make_shared<PendingTapCall>(answer)] {});
        }
        spinUntil([&answer] { return answer->isGiven(); });
        answer->wait();
    }

    void detach() {
        std::shared_ptr<TapCallback> released;
        std::lock_guard lock(mutex);
        loop = nullptr;
        released = std::move(callback);
    }
};

bool SimEventSystem::Tap::isEnabled() const { return inner_->enabled; }
TapOptions SimEventSystem::Tap::options() const { return inner_->options; }
std::uint64_t SimEventSystem::Tap::eventMask() const { return inner_->mask; }
Swallowable SimEventSystem::Tap::swallowable() const {
    std::lock_guard lock(inner_->swallowableMutex);
    return inner_->swallowable;
}

struct SimEventSystem::State {
    struct Notification {
        std::shared_ptr<Tap::Inner> tap;
        EventType type;
    };
    using Item = std::variant<Event, Notification>;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Item> queue;
    std::atomic<std::size_t> outstanding{0};  // queued or being handled; changed under `mutex`
    bool ending = false;
    bool permissionGranted = true;
    std::optional<std::string> unavailable;  // why no tap can be made, whatever is granted
    bool canPost = true;
    std::uint64_t heldModifiers = 0;
    std::uint64_t letGoWhileWaiting = 0;
    std::string whyModifiersUntold;
    std::vector<std::uint64_t> modifierWaits;
    bool seesOnlyBoundKeys = false;
    bool holdsCreation = false;  // createTap waits on `creationFreed` until released
    std::size_t creationsHeld = 0;
    std::condition_variable creationFreed;
    std::atomic<bool> maySwitchOffSilently{true};
    std::atomic<bool> lost{false};
    std::vector<std::shared_ptr<Tap::Inner>> taps;  // newest first
    Swallowable heldByOthers;                       // what other programs took before any tap
    std::optional<Swallowable> heldAfterLettingGo;  // what they hold once a tap asks again
    std::vector<Event> delivered;
    std::thread thread;
    // The compositor's window drags; the flags under `mutex`.
    bool tellsDrags = false;
    std::optional<std::string> dragsUnavailable;
    Signal<const WindowDrag&> drags;
    Signal<> dragAvailability;
    Signal<> tapAvailability;

    void enqueue(Item item) {
        {
            std::lock_guard lock(mutex);
            if (ending) return;
            queue.push_back(std::move(item));
            outstanding.fetch_add(1, std::memory_order_relaxed);
        }
        wake.notify_one();
    }

    void remove(const std::shared_ptr<Tap::Inner>& tap) {
        std::lock_guard lock(mutex);
        std::erase(taps, tap);
    }

    void run() {
        setCurrentThreadName("sim.event-stream");
        std::unique_lock lock(mutex);
        while (true) {
            if (queue.empty()) {
                lock.unlock();
                spinUntil([this] { return outstanding.load(std::memory_order_relaxed) > 0; });
                lock.lock();
            }
            wake.wait(lock, [this] { return ending || !queue.empty(); });
            if (ending) break;
            auto item = std::move(queue.front());
            queue.pop_front();
            if (auto* event = std::get_if<Event>(&item)) {
                auto snapshot = taps;
                const bool takenElsewhere = heldByOthers.covers(event->type, *event);
                lock.unlock();
                const bool through = pass(*event, snapshot, takenElsewhere);
                snapshot.clear();
                lock.lock();
                if (through) delivered.push_back(*event);
            } else {
                auto& notification = std::get<Notification>(item);
                lock.unlock();
                Event notice;
                notice.type = notification.type;
                notification.tap->deliver(notification.type, notice);
                notification.tap.reset();
                lock.lock();
            }
            if (outstanding.fetch_sub(1, std::memory_order_release) == 1) idle.notify_all();
        }
        idle.notify_all();
    }

    void retryHeldElsewhere() {
        {
            std::lock_guard lock(mutex);
            if (!heldAfterLettingGo) return;
            heldByOthers = std::move(*heldAfterLettingGo);
            heldAfterLettingGo.reset();
        }
        refreshHeldElsewhere();
    }

    // Tells the taps whose held-elsewhere part changed; no lock held.
    void refreshHeldElsewhere() {
        std::vector<std::shared_ptr<Tap::Inner>> snapshot;
        Swallowable held;
        {
            std::lock_guard lock(mutex);
            snapshot = taps;
            held = heldByOthers;
        }
        for (const auto& tap : snapshot)
            if (auto handler = tap->updateHeldElsewhere(held); handler && *handler) (*handler)();
    }

    // True when the event got through every tap. What another program took no tap can swallow:
    // it went there, as the tap looked on.
    static bool pass(Event& event, const std::vector<std::shared_ptr<Tap::Inner>>& snapshot, bool takenElsewhere) {
        for (const auto& tap : snapshot) {
            if (!tap->enabled || !(tap->mask & maskBit(event.type))) continue;
            if (tap->options == TapOptions::listenOnly) {
                Event copy = event;  // a listen-only tap cannot change what goes on
                tap->deliver(copy.type, copy);
                continue;
            }
            const bool declared = !takenElsewhere && tap->maySwallow(event.type, event);
            if (!tap->deliver(event.type, event) && declared) return false;
        }
        return true;
    }
};

class SimEventSystem::Port final : public TapPort {
public:
    Port(std::shared_ptr<Tap::Inner> tap, std::weak_ptr<State> system)
        : tap_(std::move(tap)), system_(std::move(system)) {}
    ~Port() override {
        tap_->detach();
        if (auto system = system_.lock()) system->remove(tap_);
    }
    void setEnabled(bool enabled) override {
        const auto system = system_.lock();
        tap_->enabled = enabled && !(system && system->lost);
    }
    bool isEnabled() const override { return tap_->enabled; }
    bool maySwitchOffSilently() const override {
        const auto system = system_.lock();
        return !system || system->maySwitchOffSilently;
    }
    void setSwallowable(Swallowable what) override {
        {
            std::lock_guard lock(tap_->swallowableMutex);
            tap_->swallowable = std::move(what);
        }
        if (auto system = system_.lock()) system->refreshHeldElsewhere();
    }
    Swallowable heldElsewhere() const override {
        std::lock_guard lock(tap_->swallowableMutex);
        return tap_->heldElsewhere;
    }
    void setOnHeldElsewhereChanged(std::function<void()> handler) override {
        auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
        std::lock_guard lock(tap_->swallowableMutex);
        tap_->onHeldElsewhereChanged = std::move(shared);
    }
    void retryHeldElsewhere() override {
        if (auto system = system_.lock()) system->retryHeldElsewhere();
    }

private:
    std::shared_ptr<Tap::Inner> tap_;
    std::weak_ptr<State> system_;
};

SimEventSystem::SimEventSystem() : state_(std::make_shared<State>()) {
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

SimEventSystem::~SimEventSystem() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
}

std::expected<std::shared_ptr<TapPort>, TapCreationError> SimEventSystem::createTap(TapOptions options,
                                                                                    std::uint64_t eventMask,
                                                                                    TapCallback callback,
                                                                                    RunLoop& deliverOn) {
    auto tap = std::make_shared<Tap::Inner>(options, eventMask, std::move(callback), deliverOn);
    {
        std::unique_lock lock(state_->mutex);
        if (state_->holdsCreation) {
            ++state_->creationsHeld;
            state_->creationFreed.notify_all();
            state_->creationFreed.wait(lock, [this] { return !state_->holdsCreation; });
            --state_->creationsHeld;
        }
        if (state_->unavailable)
            return std::unexpected(TapCreationError{*state_->unavailable, TapCreationError::Kind::unavailable});
        if (state_->lost)
            return std::unexpected(
                TapCreationError{"the connection to the display server was lost", TapCreationError::Kind::unavailable});
        if (!state_->permissionGranted) return std::unexpected(TapCreationError{"input access has not been granted"});
        state_->taps.insert(state_->taps.begin(), tap);
    }
    return std::make_shared<Port>(std::move(tap), state_);
}

void SimEventSystem::holdTapCreation(bool hold) {
    {
        std::lock_guard lock(state_->mutex);
        state_->holdsCreation = hold;
    }
    state_->creationFreed.notify_all();
}

void SimEventSystem::waitForHeldCreations(std::size_t count) {
    std::unique_lock lock(state_->mutex);
    state_->creationFreed.wait(lock, [&] { return state_->creationsHeld >= count; });
}

void SimEventSystem::post(const Event& event) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->canPost) return;
    }
    state_->enqueue(event);
}

bool SimEventSystem::canPostEvents() const {
    std::lock_guard lock(state_->mutex);
    return state_->canPost;
}

void SimEventSystem::holdElsewhere(Swallowable what) {
    {
        std::lock_guard lock(state_->mutex);
        state_->heldByOthers = std::move(what);
        state_->heldAfterLettingGo.reset();
    }
    state_->refreshHeldElsewhere();
}

void SimEventSystem::letGoSilently(Swallowable stillHeld) {
    std::lock_guard lock(state_->mutex);
    state_->heldAfterLettingGo = std::move(stillHeld);
}

void SimEventSystem::setTellsWindowDrags(bool tells) {
    std::lock_guard lock(state_->mutex);
    state_->tellsDrags = tells;
}

void SimEventSystem::tellWindowDrag(const WindowDrag& drag) { state_->drags.emit(drag); }

void SimEventSystem::setWindowDragsUnavailable(std::optional<std::string> reason) {
    {
        std::lock_guard lock(state_->mutex);
        state_->dragsUnavailable = std::move(reason);
    }
    state_->dragAvailability.emit();
}

std::optional<Connection> SimEventSystem::observeWindowDrags(std::function<void(const WindowDrag&)> handler) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->tellsDrags) return std::nullopt;
    }
    return state_->drags.connect(std::move(handler));
}

std::optional<std::string> SimEventSystem::whyWindowDragsUnavailable() const {
    std::lock_guard lock(state_->mutex);
    return state_->tellsDrags ? state_->dragsUnavailable : std::nullopt;
}

std::optional<Connection> SimEventSystem::observeWindowDragAvailability(std::function<void()> handler) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->tellsDrags) return std::nullopt;
    }
    return state_->dragAvailability.connect(std::move(handler));
}

void SimEventSystem::tellTapAvailabilityChanged() { state_->tapAvailability.emit(); }

std::optional<Connection> SimEventSystem::observeTapAvailability(std::function<void()> handler) {
    return state_->tapAvailability.connect(std::move(handler));
}

void SimEventSystem::setHeldModifiers(std::uint64_t held, std::uint64_t letGoWhileWaiting, std::string whyUntold) {
    std::lock_guard lock(state_->mutex);
    state_->heldModifiers = held;
    state_->letGoWhileWaiting = letGoWhileWaiting;
    state_->whyModifiersUntold = std::move(whyUntold);
}

HeldModifiers SimEventSystem::awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds) {
    std::lock_guard lock(state_->mutex);
    state_->modifierWaits.push_back(flags);
    if (!state_->whyModifiersUntold.empty() && (state_->heldModifiers & flags))
        return {.flags = 0, .whyUntold = state_->whyModifiersUntold};
    state_->heldModifiers &= ~(flags & state_->letGoWhileWaiting);
    return {.flags = state_->heldModifiers & flags, .whyUntold = {}};
}

std::vector<std::uint64_t> SimEventSystem::modifierWaits() const {
    std::lock_guard lock(state_->mutex);
    return state_->modifierWaits;
}

void SimEventSystem::setCanPostEvents(bool can) {
    std::lock_guard lock(state_->mutex);
    state_->canPost = can;
}

bool SimEventSystem::seesOnlyBoundKeys() const {
    std::lock_guard lock(state_->mutex);
    return state_->seesOnlyBoundKeys;
}

void SimEventSystem::setSeesOnlyBoundKeys(bool sees) {
    std::lock_guard lock(state_->mutex);
    state_->seesOnlyBoundKeys = sees;
}

void SimEventSystem::type(const Event& event) { state_->enqueue(event); }

void SimEventSystem::waitUntilIdle() {
    spinUntil([this] { return state_->outstanding.load(std::memory_order_acquire) == 0; });
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->ending || state_->outstanding == 0; });
}

std::vector<Event> SimEventSystem::delivered() const {
    std::lock_guard lock(state_->mutex);
    return state_->delivered;
}

void SimEventSystem::clearDelivered() {
    std::lock_guard lock(state_->mutex);
    state_->delivered.clear();
}

void SimEventSystem::setPermissionGranted(bool granted) {
    std::lock_guard lock(state_->mutex);
    state_->permissionGranted = granted;
}

void SimEventSystem::setTapsUnavailable(std::optional<std::string> reason) {
    std::lock_guard lock(state_->mutex);
    state_->unavailable = std::move(reason);
}

std::vector<SimEventSystem::Tap> SimEventSystem::taps() const {
    std::lock_guard lock(state_->mutex);
    std::vector<Tap> result;
    result.reserve(state_->taps.size());
    for (const auto& tap : state_->taps) result.push_back(Tap(tap));
    return result;
}

std::size_t SimEventSystem::tapCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->taps.size();
}

void SimEventSystem::disableTap(const Tap& tap, DisabledBy reason) {
    tap.inner_->enabled = false;
    const auto type =
        reason == DisabledBy::timeout ? EventTypes::tapDisabledByTimeout : EventTypes::tapDisabledByUserInput;
    state_->enqueue(State::Notification{tap.inner_, type});
}

void SimEventSystem::disableSilently(const Tap& tap) { tap.inner_->enabled = false; }

void SimEventSystem::setMaySwitchOffSilently(bool may) { state_->maySwitchOffSilently = may; }

void SimEventSystem::loseConnection() {
    std::vector<std::shared_ptr<Tap::Inner>> snapshot;
    {
        std::lock_guard lock(state_->mutex);
        state_->lost = true;
        snapshot = state_->taps;
    }
    for (const auto& tap : snapshot) {
        tap->enabled = false;
        state_->enqueue(State::Notification{tap, EventTypes::tapDisabledByUserInput});
    }
}

void SimEventSystem::waitForTapThread(const Tap& tap) { tap.inner_->sync(); }

}  // namespace pellory::platform
