#pragma once
// Input events and taps on an X11 session. Taps watch XInput 2 raw events on the root window
// (keys, buttons, motion, scroll), which every client receives whoever has the focus or a grab.
// An active tap can only take an event from the applications through a grab: the combinations
// and buttons the taps declared swallowable are grabbed on the root window (synchronously, so
// the device waits for the tap's answer), and an event the tap lets go on is replayed to where
// it was going with XAllowEvents. Posting goes through XTEST; what was posted is remembered for
// a moment so that the taps see it again marked as it was posted. Keys are posted from the
// stream's thread, behind the grabbed key they may answer (whose release lets the keys typed
// after it go on), each from the keys the server holds then, read in a server grab together with
// the keys posted right behind it, and with every key posted together with it (a keystroke's
// press and release: with the user's keys changed between them, the release would put back or let
// go of the wrong modifiers). A posted key carries exactly its own modifiers: held ones it
// must not carry are let go for it where the XTEST keyboard holds them, and pressed again after
// its key-up if the user did not let go of them meanwhile (Super first, and Super alone never:
// the user's release of it with nothing between opens a desktop's overview); a real keyboard's
// are waited for by the keystroke's sender (awaitModifiersLetGo), and a key posted while one is
// pressed again waits until it is let go (at most three seconds). A key that is
// down already (the shortcut's own key, still held) is let go first, so the keystroke is a whole
// press and release.
// Positions are measured from the primary monitor's top-left corner, read again whenever RandR
// reports a change of monitors.
// X says nothing when a grab another client held is let go: refused grabs are asked for again
// when the window manager starts or reconfigures (its root properties change), when the active
// window changes (at most once a minute), and when a tap's owner asks (retryHeldElsewhere).
#include <memory>
#include <span>

#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform::x11 {

class Connection;

class X11EventSystem final : public EventSystem {
public:
    // How long a grabbed event waits for the taps before it goes on and the slow tap is switched
    // off (tapDisabledByTimeout), as the devices are frozen meanwhile.
    static constexpr auto answerTimeout = std::chrono::milliseconds(1000);
    // A change of focus asks again for refused grabs at most this often.
    static constexpr auto focusRetryInterval = std::chrono::minutes(1);

    explicit X11EventSystem(std::shared_ptr<Connection> connection);
    ~X11EventSystem() override;
    X11EventSystem(const X11EventSystem&) = delete;
    X11EventSystem& operator=(const X11EventSystem&) = delete;

    // Fails as unavailable when the server has no XInput 2.2 or the connection was lost.
    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options, std::uint64_t eventMask,
                                                                        TapCallback callback,
                                                                        RunLoop& deliverOn) override;
    void post(const Event& event) override;
    // Keys posted together go out in one server grab.
    void postTogether(std::span<const Event> events) override;
    // Waits for a real keyboard to let go, as its raw events tell; the XTEST keyboard's keys are
    // let go for a posted key instead.
    HeldModifiers awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds bound) override;
    // False without XTEST or once the connection was lost.
    bool canPostEvents() const override;

    // Blocks until the keys posted before the call have gone out and every event the server sent
    // before it has been handed to the taps.
    // For tests and benchmarks; not from a tap's callback.
    void sync();

private:
    class Port;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::x11
