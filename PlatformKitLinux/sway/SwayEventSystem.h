#pragma once
// Input events on sway, where only the compositor reads the keyboard. An active tap that watches
// keys gets its declared combinations by asking the compositor to bind them (`bindsym --no-repeat
// <combo> nop pellory <id>`), and a press of one comes back as a binding event, which the taps
// see as that combination's key-down (no key-up follows: the compositor keeps the key). A
// combination the compositor's configuration binds already (its default mode) is left to it and
// reported as held elsewhere; it is read again on retryHeldElsewhere and on every reload, which
// also drops our bindings, so they are made again. The bindings are released as declarations
// change, taps go or are disabled, and at quit; the ones made are recorded under the runtime
// folder, per compositor, so that a start after a crash unbinds them first (only lines that are
// exactly one of our combinations, from a record only this user could have written). A probe
// records what it binds in a record of its own, named by its pid, for as long as it runs: the copy
// holding the claim releases, at each look (and a press of a binding no live tap has is one), what
// a probe left as it ended, killed or not.
// A combination is bound by its key's code, so it fires on the key it was recorded on in every
// layout; whether the configuration holds it is read against the compositor's keymap, as followed
// by the layouts given, and read again when a new keymap comes.
// Mouse events and listen-only taps are served by another event system (the input devices, where
// the account can read them). Posting goes through the function given (a virtual keyboard).
// Every IPC call, record write and posted key runs on one work queue, as a write, in the order
// asked. A tap that may be called where the event is read (TapPort::setCalledWhereRead) gets the
// press on the thread that read the binding event, with no hop to its loop.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKitLinux/sway/SwayIpc.h"

namespace pellory::platform::wayland {
class CompositorKeyboardLayouts;
}

namespace pellory::platform::sway {

class SwayDesktop;
class SwayIpc;

class SwayEventSystem final : public EventSystem {
public:
    using Post = std::function<void(const Event&)>;

    // `others` serves what the compositor cannot; `post` may be empty (nothing can be posted);
    // without `layouts` the keys are read by the US layout. With `desktop`, the binding events
    // come from its events thread, after the changes sway reported before them; else from a
    // subscription of this system's own.
    SwayEventSystem(std::shared_ptr<SwayIpc> ipc, std::filesystem::path runtimeFolder,
                    std::shared_ptr<EventSystem> others, Post post,
                    std::shared_ptr<wayland::CompositorKeyboardLayouts> layouts = nullptr,
                    std::shared_ptr<SwayDesktop> desktop = nullptr);
    ~SwayEventSystem() override;
    SwayEventSystem(const SwayEventSystem&) = delete;
    SwayEventSystem& operator=(const SwayEventSystem&) = delete;

    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options, std::uint64_t eventMask,
                                                                        TapCallback callback,
                                                                        RunLoop& deliverOn) override;
    // Goes out after the binding work asked before it, so a combination just released reaches the
    // program in front instead of our binding.
    void post(const Event& event) override;
    bool canPostEvents() const override;
    bool seesOnlyBoundKeys() const override { return true; }
    void claimCompositorState() override;
    // Why nothing can be posted, as a sentence; nothing when it can.
    std::optional<std::string> whyCannotPost() const override;

    // Blocks until the binding work asked before the call is done. For tests; never on the main
    // thread.
    void sync();

private:
    class Port;
    struct State;
    void subscribe(const std::function<void(EventKind, const nlohmann::json&)>& onEvent,
                   const std::function<void()>& onLost);
    std::shared_ptr<State> state_;
    std::shared_ptr<EventSystem> others_;
    Post post_;
    struct Events;
    std::shared_ptr<Events> events_;  // the compositor's binding and reload events
    std::shared_ptr<SwayDesktop> desktop_;
    ScopedConnection keymapChanges_;
};

}  // namespace pellory::platform::sway
