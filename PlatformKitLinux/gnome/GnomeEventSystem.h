#pragma once
// Shortcuts on GNOME, where no program sees the keyboard but the shell: the key combinations the
// enabled active taps declared swallowable become the shell extension's key bindings (grabs of
// the shell's own, which it refuses for a combination it or another program binds: those are
// the taps' heldElsewhere()), and a binding firing is the tap's key-down. Nothing else of the
// input stream reaches a tap, so declared buttons and event types are always held elsewhere.
// Keys are posted through the extension's virtual keyboard; nothing else can be. The bindings are sent again whenever
// the extension (re)appears, as its grabs went with it. The first copy of the program to bind holds the shortcuts until
// it quits; in another copy (a second launch) every combination is held elsewhere.
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform::gnome {

class ShellExtension;

// The shell's accelerator for a combination ("<Control><Alt>0x1c": the key by its XKB code);
// nothing for one it cannot name (the function modifier, a key without a Linux code).
std::optional<std::string> acceleratorFor(const Swallowable::KeyCombination& combination);

class GnomeEventSystem final : public EventSystem {
public:
    explicit GnomeEventSystem(std::shared_ptr<ShellExtension> extension);
    ~GnomeEventSystem() override;
    GnomeEventSystem(const GnomeEventSystem&) = delete;
    GnomeEventSystem& operator=(const GnomeEventSystem&) = delete;

    // Fails as permissionMissing while no extension of our version runs, and a listen-only tap as
    // unavailable: nothing but the bound shortcuts ever reaches a program here.
    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options, std::uint64_t eventMask,
                                                                        TapCallback callback,
                                                                        RunLoop& deliverOn) override;
    // A key down or up goes to the extension's virtual keyboard, with the modifier keys its flags
    // name, once the key bindings asked for before are sent; it never waits. Other events are
    // dropped: GNOME lets programs make no others.
    void post(const Event& event) override;
    // The shell keeps one modifier state for every keyboard, which the extension reads.
    HeldModifiers awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds bound) override;
    bool seesOnlyBoundKeys() const override { return true; }
    // While an extension of our version runs.
    bool canPostEvents() const override;
    // The extension's absence, while it is not running.
    std::optional<std::string> whyCannotPost() const override;
    // The shell's own account of each window the user moves with the pointer (its grab
    // operations, through the extension), heard from whenever the extension runs.
    std::optional<Connection> observeWindowDrags(std::function<void(const WindowDrag&)> handler) override;
    // While the extension is known not to serve: that drags need it, and how to switch it on.
    std::optional<std::string> whyWindowDragsUnavailable() const override;
    // While drags are followed, the shell's own edge tiling is off.
    std::optional<std::string> windowDragsNote() const override;
    // Told each time the extension comes or goes.
    std::optional<Connection> observeWindowDragAvailability(std::function<void()> handler) override;
    // Told each time the extension comes or goes: its grabs went with it, and come back with the
    // taps made again.
    std::optional<Connection> observeTapAvailability(std::function<void()> handler) override;

    struct State;

private:
    class Port;
    std::shared_ptr<ShellExtension> extension_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::gnome
