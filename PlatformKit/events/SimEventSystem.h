#pragma once
// An in-process input-event stream for tests and for running without input devices. Events
// that a test types in and events that the program posts are handled in order on one stream
// thread: each enabled tap whose mask holds the event's type sees it on its own thread, newest
// tap first, and the stream waits for its answer; an active tap can swallow the event when it
// declared it swallowable (TapPort::setSwallowable), as on X11. What
// gets through every tap is what the applications saw (delivered()).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform {

class SimEventSystem final : public EventSystem {
public:
    enum class DisabledBy { timeout, userInput };

    // A created tap as the stream sees it. Thread-safe.
    class Tap {
    public:
        bool isEnabled() const;
        TapOptions options() const;
        std::uint64_t eventMask() const;
        Swallowable swallowable() const;

    private:
        friend class SimEventSystem;
        struct Inner;
        explicit Tap(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
        std::shared_ptr<Inner> inner_;
    };

    SimEventSystem();  // permission granted, no taps
    // Ends the stream thread; events still queued are dropped.
    ~SimEventSystem() override;
    SimEventSystem(const SimEventSystem&) = delete;
    SimEventSystem& operator=(const SimEventSystem&) = delete;

    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options, std::uint64_t eventMask,
                                                                        TapCallback callback,
                                                                        RunLoop& deliverOn) override;
    void post(const Event& event) override;
    bool canPostEvents() const override;
    bool seesOnlyBoundKeys() const override;

    // The user's input: queued behind every event already in the stream.
    void type(const Event& event);
    // Blocks until every queued event and notification has been handled. Not from a tap's
    // callback.
    void waitUntilIdle();
    // Events that got through every tap, in order.
    std::vector<Event> delivered() const;
    void clearDelivered();

    // Like a display server slow to answer: while held, every tap being made waits inside
    // createTap on its own thread until released.
    void holdTapCreation(bool hold);
    // Waits until `count` taps wait inside createTap.
    void waitForHeldCreations(std::size_t count);
    // Without permission, creating a tap fails; taps already created keep running.
    void setPermissionGranted(bool granted);
    // Like a system without an input backend: creating a tap fails for `reason`, which no grant
    // can help, until cleared (nothing). Taps already created keep running.
    void setTapsUnavailable(std::optional<std::string> reason);
    // Another program holds these combinations, as a window manager holds its shortcuts: each
    // tap that declares one is told (TapPort::heldElsewhere), still sees it pass, and cannot
    // swallow it. Replaces what was held before; nothing at first.
    void holdElsewhere(Swallowable what);
    // The other programs keep only `stillHeld`, and say nothing, as on X11: the taps learn it
    // when one of them asks again (TapPort::retryHeldElsewhere).
    void letGoSilently(Swallowable stillHeld);
    // Without an event source, canPostEvents() answers false and posted events are dropped; the
    // user's own input still flows.
    void setCanPostEvents(bool can);
    // The user's keyboards hold `held` (ModifierFlags); a wait for them to let go sees those in
    // `letGoWhileWaiting` let go before its bound, and the rest still held. Where `whyUntold` is
    // not empty, the desktop cannot tell and every wait answers that. Nothing held at first.
    void setHeldModifiers(std::uint64_t held, std::uint64_t letGoWhileWaiting = 0, std::string whyUntold = {});
    HeldModifiers awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds bound) override;
    // The modifiers each wait was for, in order.
    std::vector<std::uint64_t> modifierWaits() const;
    // Like a compositor that tells its window drags (KDE Plasma, GNOME): from now on
    // observeWindowDrags() and observeWindowDragAvailability() answer a connection. Off at first,
    // as on X11.
    void setTellsWindowDrags(bool tells);
    // The compositor tells a drag: every observer hears it, on the caller's thread.
    void tellWindowDrag(const WindowDrag& drag);
    // The compositor cannot tell drags for now, for `reason`, or (nothing) can again; the
    // observers of their availability hear it on the caller's thread.
    void setWindowDragsUnavailable(std::optional<std::string> reason);
    std::optional<Connection> observeWindowDrags(std::function<void(const WindowDrag&)> handler) override;
    std::optional<std::string> whyWindowDragsUnavailable() const override;
    std::optional<Connection> observeWindowDragAvailability(std::function<void()> handler) override;
    // Like GNOME's extension coming or going: every observer of the taps' availability hears it, on
    // the caller's thread (whether taps can be made is setPermissionGranted()'s).
    void tellTapAvailabilityChanged();
    std::optional<Connection> observeTapAvailability(std::function<void()> handler) override;

    // Stands for a compositor that binds taps' keys (seesOnlyBoundKeys()); false at first. The
    // stream itself is unchanged: a tap that watches keys still sees each.
    void setSeesOnlyBoundKeys(bool sees);
    // The live taps, newest (first to see an event) first.
    std::vector<Tap> taps() const;
    std::size_t tapCount() const;

    // The system switches `tap` off and tells its callback, in order with the stream; the tap
    // stays off unless the callback or its owner enables it again.
    void disableTap(const Tap& tap, DisabledBy reason);
    // Switches `tap` off without telling anyone.
    void disableSilently(const Tap& tap);
    // Whether the ports say the system may switch them off without telling
    // (TapPort::maySwitchOffSilently); true at first, as disableSilently() can. Read by each port
    // when asked.
    void setMaySwitchOffSilently(bool may);
    // The system can run no tap any more, as when its connection to the display server broke:
    // every tap is switched off and told (tapDisabledByUserInput), switching one on does nothing,
    // and no tap can be made.
    void loseConnection();
    // Blocks until everything queued on `tap`'s thread before the call has run (timers that
    // fired, calls in flight). Not from that thread.
    void waitForTapThread(const Tap& tap);

private:
    class Port;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform
