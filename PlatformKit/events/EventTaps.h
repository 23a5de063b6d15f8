#pragma once
// Taps on the session's input-event stream, and posting events into it. A tap sees events
// before the applications do; an active tap may change or swallow them, a listen-only tap only
// watches. Creating a tap needs the user's permission to watch and post input.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/events/Event.h"
#include "PlatformKit/events/WindowDrag.h"

namespace pellory::platform {

enum class TapOptions { defaultTap, listenOnly };  // defaultTap is an active tap

struct TapCreationError {
    // permissionMissing: a grant would let the tap be made; unavailable: nothing the user grants
    // can (no input backend).
    enum class Kind { permissionMissing, unavailable };

    std::string reason;  // what is missing, e.g. "input access has not been granted"
    Kind kind = Kind::permissionMissing;
    std::string description() const { return "Could not create an event tap: " + reason + "."; }

    friend bool operator==(const TapCreationError&, const TapCreationError&) = default;
};

// What an active tap may swallow. Some systems cannot show an event to a tap and then let it go
// on (X11 hands an input event to one grabbing client instead of the applications): there a tap
// can only swallow what it declared beforehand, and the sim follows the same rule. An active
// tap still sees every event of its mask; a false answer for an event it did not declare is
// ignored.
struct Swallowable {
    enum class MouseButton { left, right };
    struct KeyCombination {
        std::uint16_t keyCode = 0;  // virtual key code
        // Exactly these ModifierFlags among shift, control, option, command and function.
        std::uint64_t flags = 0;
        friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
    };
    struct ButtonCombination {
        MouseButton button = MouseButton::right;
        // Exactly these ModifierFlags (as for a key) held at the press; other presses of the
        // button stay the applications' (a window manager's modifier drags).
        std::uint64_t flags = 0;
        friend bool operator==(const ButtonCombination&, const ButtonCombination&) = default;
    };

    std::vector<KeyCombination> keyDowns;  // the key-down of each combination
    // The press of each combination, and the drags and release of its button that follow it.
    std::vector<ButtonCombination> mouseButtons;
    // Event types swallowed whole (those that carry no key or button, like the system's gestures).
    std::uint64_t eventTypes = 0;

    bool covers(EventType type, const Event& event) const;
    // What both declare.
    Swallowable common(const Swallowable& other) const;
    bool isEmpty() const { return keyDowns.empty() && mouseButtons.empty() && eventTypes == 0; }
    friend bool operator==(const Swallowable&, const Swallowable&) = default;
};

// The modifier flags a key combination is told apart by.
inline constexpr std::uint64_t combinationFlagsMask = ModifierFlags::shift | ModifierFlags::control |
                                                      ModifierFlags::option | ModifierFlags::command |
                                                      ModifierFlags::function;

// Called with the event's type and the event; returns true to let the event go on, false to
// swallow it (an active tap only; a listen-only tap's answer is ignored). It is also called,
// whatever the mask, with EventTypes::tapDisabledByTimeout or tapDisabledByUserInput when the
// system switched the tap off; the answer is then ignored.
using TapCallback = std::function<bool(EventType type, Event& event)>;

// A created tap. Destroying the last reference removes it from the stream: no callback starts
// after that.
class TapPort {
public:
    virtual ~TapPort() = default;
    // Switching a tap on does nothing once the system cannot run it again (its connection to
    // the display server is gone): isEnabled() then stays false.
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // Whether the system may switch this tap off without calling its callback with a
    // tapDisabled… notification, so that only a look at isEnabled() finds it off. A tap whose
    // every switch-off is told needs no one to look.
    virtual bool maySwitchOffSilently() const { return false; }
    // Replaces what this tap may swallow (nothing at first); meaningful for an active tap only.
    virtual void setSwallowable(Swallowable what) = 0;
    // What this tap declared but cannot have, because another program holds it (X11 gives a
    // combination to the one client that grabbed it first): those events reach that program,
    // and this tap sees them only as they pass. Empty where no other program can hold input.
    virtual Swallowable heldElsewhere() const { return {}; }
    // Called, on any thread and with no lock held, after heldElsewhere() changed.
    virtual void setOnHeldElsewhereChanged(std::function<void()> handler) { (void)handler; }
    // Asks again, soon and never waiting, for what heldElsewhere() holds: the other program may
    // have let it go without a word.
    virtual void retryHeldElsewhere() {}
    // The callback is quick, never waits and may run on any thread: a system may call it where it
    // reads the event instead of on the tap's loop, sparing that thread's wake-up. Where it cannot,
    // this changes nothing.
    virtual void setCalledWhereRead(bool calledWhereRead) { (void)calledWhereRead; }
};

// What a wait for the user to let go of modifiers left held.
struct HeldModifiers {
    std::uint64_t flags = 0;  // ModifierFlags still held; none: the keys are free to go out
    // Where this desktop cannot tell whether they are held: why, as a sentence a user reads.
    std::string whyUntold;
};

class EventSystem {
public:
    virtual ~EventSystem() = default;
    // Creates an enabled tap at the session location, ahead of every tap created before it, for
    // the event types whose maskBit is in `eventMask`. `callback` runs on `deliverOn`'s thread,
    // one event at a time, while the stream waits for its answer; `deliverOn` must outlive the
    // returned port. Fails when the permission is missing.
    virtual std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options,
                                                                                std::uint64_t eventMask,
                                                                                TapCallback callback,
                                                                                RunLoop& deliverOn) = 0;
    // Puts `event` into the stream as if the user had typed it; every tap sees it. Where taps'
    // combinations are bound through the compositor, it goes out once the binding changes asked
    // before it are in force, so a key a tap has just stopped declaring reaches the program in front.
    virtual void post(const Event& event) = 0;
    // Puts `events` into the stream one after another. Where posted keys share a keyboard with the
    // user's (X11's XTEST keyboard), nothing the user types falls between them: a keystroke's
    // release puts back the modifiers its press let go of or added, as the user held them then.
    virtual void postTogether(std::span<const Event> events) {
        for (const auto& event : events) post(event);
    }
    // Whether events can be made and posted at all (the platform's event source).
    virtual bool canPostEvents() const { return true; }
    // Whether an active tap that watches keys hears only the combinations it declared, each bound
    // through the compositor (sway, KDE Plasma, GNOME): no other key typed anywhere reaches it, so
    // a panel that a key dismisses must declare that key for as long as it shows.
    virtual bool seesOnlyBoundKeys() const { return false; }
    // Called once this process holds the program's single-instance claim. Until then a backend
    // whose state lives in a compositor shared by every copy of the program stays passive: it
    // reads, binds only for itself under its own name, takes nothing over and never releases what
    // another copy holds, so a probe or a second launch leaves the running copy's shortcuts alone.
    virtual void claimCompositorState() {}
    // Why nothing can be posted, as a sentence a user reads; nothing while events can be.
    virtual std::optional<std::string> whyCannotPost() const {
        if (canPostEvents()) return std::nullopt;
        return "Pellory cannot type keystrokes on this desktop.";
    }
    // Waits, at most `bound`, until the user's keyboards hold none of `flags` (ModifierFlags), and
    // answers what they still hold then. Blocks: off the main thread. A desktop whose typed keys
    // carry only their own modifiers whatever the user holds (sway's virtual keyboard has its
    // own) has nothing to wait for, as here.
    virtual HeldModifiers awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds bound) {
        (void)flags;
        (void)bound;
        return {};
    }
    // Where the compositor tells when the user drags a window (KDE Plasma, GNOME), `handler` hears
    // each drag's start, the pointer's moves and its end, on any thread, one call at a time, until
    // the connection is disconnected, also while it cannot tell them for now (see below). Nothing
    // where the compositor tells no drags: a caller then reads the pointer through a tap.
    virtual std::optional<Connection> observeWindowDrags(std::function<void(const WindowDrag&)> handler) {
        (void)handler;
        return std::nullopt;
    }
    // Where the compositor tells drags but cannot at the moment (GNOME while Pellory's extension
    // does not run, a KWin that refused the script that reports them): why, as sentences a user
    // reads. Nothing while it tells them, and where it never does.
    virtual std::optional<std::string> whyWindowDragsUnavailable() const { return std::nullopt; }
    // What following the drags changes on the desktop while it lasts, as a sentence the snapping
    // rows show (GNOME: its own edge tiling is off); nothing where it changes nothing.
    virtual std::optional<std::string> windowDragsNote() const { return std::nullopt; }
    // `handler` hears, on any thread, each time whyWindowDragsUnavailable() may have changed, until
    // the connection is disconnected. Nothing where the compositor tells no drags.
    virtual std::optional<Connection> observeWindowDragAvailability(std::function<void()> handler) {
        (void)handler;
        return std::nullopt;
    }
    // Where taps live in a part of the desktop that may come and go while the program runs (GNOME's
    // extension switched off or on), `handler` hears, on any thread, each time taps may have
    // stopped acting or become possible to make again, until the connection is disconnected: taps
    // made before stop acting when it goes, and createTap() fails with its reason until it comes.
    // Nothing where taps never go by themselves.
    virtual std::optional<Connection> observeTapAvailability(std::function<void()> handler) {
        (void)handler;
        return std::nullopt;
    }
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<EventSystem> events();
void installEvents(std::shared_ptr<EventSystem> events);

}  // namespace pellory::platform
