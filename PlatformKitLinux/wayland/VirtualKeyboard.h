#pragma once
// Keystrokes typed through a virtual keyboard of the compositor's (the virtual-keyboard protocol),
// with the keymap the compositor hands its clients and its active layout, followed key by key (or,
// opened with a configuration's layouts, with the keymap that one names). The compositor keeps a
// virtual keyboard's modifiers apart from every other keyboard's, so each keystroke carries
// exactly its own flags whatever the user holds: they are set before its key goes down and
// cleared once it is up. post() never blocks; the keys go out on the connection's thread in the
// order posted.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "PlatformKit/events/Event.h"
#include "PlatformKitLinux/wayland/CompositorKeyboardLayouts.h"

namespace pellory::platform {
class XkbKeyboardLayouts;
}

namespace pellory::platform::wayland {

class Connection;

class VirtualKeyboard {
public:
    // Fails with a sentence where the compositor offers no virtual keyboards or the keymap cannot
    // be compiled or handed over. Blocks for a round trip: off the main thread.
    static std::expected<std::shared_ptr<VirtualKeyboard>, std::string> open(std::shared_ptr<Connection> connection,
                                                                             const XkbKeyboardLayouts& layouts);
    // With the system's configuration (XKB_DEFAULT_*, else /etc/default/keyboard).
    static std::expected<std::shared_ptr<VirtualKeyboard>, std::string> open(std::shared_ptr<Connection> connection);
    // With the compositor's own keymap as `layouts` follow it; the system's configuration's
    // (XKB_DEFAULT_*, else /etc/default/keyboard) until the compositor handed one over.
    static std::expected<std::shared_ptr<VirtualKeyboard>, std::string> open(
        std::shared_ptr<Connection> connection, std::shared_ptr<CompositorKeyboardLayouts> layouts);
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // Types a key down or up (other events are not keystrokes and are left out).
    void post(const Event& event);
    // Blocks until the compositor has taken every key posted before. For tests.
    bool sync();

    struct State;

private:
    VirtualKeyboard() = default;
    static std::expected<std::shared_ptr<VirtualKeyboard>, std::string> openWith(
        std::shared_ptr<Connection> connection, xkb_keymap* keymap, std::shared_ptr<CompositorKeyboardLayouts> follow,
        const CompositorKeyboardLayouts::Keymap& known);
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::wayland
