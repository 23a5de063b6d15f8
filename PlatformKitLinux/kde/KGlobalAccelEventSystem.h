#pragma once
// Input events on KDE Plasma (Wayland), where no program sees another's input: the key
// combinations that active taps declare swallowable become global shortcuts in kglobalaccel
// (component "pellory" in the copy that holds the claim, one named for the process in a probe or
// a second launch; one action per combination, shown in System Settings' shortcuts page),
// and a shortcut's press and release reach every enabled tap that watches key-downs (or key-ups),
// as they pass. Nothing else reaches a tap. A combination KDE already gives another program
// (kglobalaccel grants another shortcut than the one asked) is the tap's heldElsewhere(), as is
// one KDE cannot store (the function modifier, a key it has no code for). Keys are posted through
// KWin's fake input where KWin lets this program type; nothing else is posted.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "PlatformKit/events/EventTaps.h"
#include "PlatformKitLinux/kde/KWinBus.h"

namespace pellory::platform::kde {

class KGlobalAccelEventSystem final : public EventSystem {
public:
    // Taps that watch more than keys (the mouse) go to `others`, the input devices, since KWin
    // hands programs no other input; without it they fail with the reason.
    using Post = std::function<void(const Event&)>;

    using AwaitLetGo = std::function<HeldModifiers(std::uint64_t flags, std::chrono::milliseconds bound)>;

    // Keys go to `post` (KWin's fake input); without it, `whyNot` says why nothing can be typed.
    // `awaitLetGo` waits on the modifiers where KWin tells them (its key state).
    explicit KGlobalAccelEventSystem(std::shared_ptr<KWinBus> bus, std::shared_ptr<EventSystem> others = nullptr,
                                     Post post = nullptr, std::string whyNot = {}, AwaitLetGo awaitLetGo = nullptr);
    ~KGlobalAccelEventSystem() override;
    KGlobalAccelEventSystem(const KGlobalAccelEventSystem&) = delete;
    KGlobalAccelEventSystem& operator=(const KGlobalAccelEventSystem&) = delete;

    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options, std::uint64_t eventMask,
                                                                        TapCallback callback,
                                                                        RunLoop& deliverOn) override;
    // Hands a key down or up to the fake input, once kglobalaccel has handled the shortcut changes
    // asked before; without one, logs once why not and drops it.
    void post(const Event& event) override;
    // KWin's fake input types into one modifier state with the user's keyboards. Where KWin tells
    // what they hold (its key state, from Plasma 6.1), they are waited for; where it does not, a
    // keystroke right after a shortcut with modifiers it must not carry cannot be made right.
    HeldModifiers awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds bound) override;
    bool seesOnlyBoundKeys() const override { return true; }
    bool canPostEvents() const override { return static_cast<bool>(post_); }
    std::optional<std::string> whyCannotPost() const override;
    void claimCompositorState() override { bus_->claim(); }
    // KWin's own account of each window the user moves with the pointer (the resident script).
    std::optional<Connection> observeWindowDrags(std::function<void(const WindowDrag&)> handler) override {
        return bus_->observeWindowDrags(std::move(handler));
    }
    // Once KWin refused that script: why.
    std::optional<std::string> whyWindowDragsUnavailable() const override { return bus_->whyNoWindowDrags(); }
    std::optional<Connection> observeWindowDragAvailability(std::function<void()> handler) override {
        return bus_->observeWindowDragAvailability(std::move(handler));
    }
    // Blocks until kglobalaccel has answered every registration asked before, and the taps know
    // what it refused. For tests; not from a tap's callback.
    bool sync() { return bus_->syncShortcuts(std::chrono::seconds(10)); }

    struct Taps;

private:
    std::shared_ptr<KWinBus> bus_;
    std::shared_ptr<EventSystem> others_;
    Post post_;
    std::string whyNot_;
    AwaitLetGo awaitLetGo_;
    std::shared_ptr<Taps> taps_;
};

}  // namespace pellory::platform::kde
