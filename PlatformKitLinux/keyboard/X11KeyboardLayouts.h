#pragma once
// The keyboard layout an X server uses, read with libxkbcommon-x11 from the core keyboard's
// keymap: the legends are those of the locked layout (group), and they follow the desktop's own
// switching, a new keymap (setxkbmap, a keyboard plugged in) and a change of group alike.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/keyboard/KeyboardLayout.h"

namespace pellory::platform {

namespace x11 {
class Connection;
}

class SerialQueue;

class X11KeyboardLayouts final : public KeyboardLayouts {
public:
    // Reads the server's keymap now and follows its changes from then on; fails with a sentence
    // when the server has no keyboard extension or its keymap cannot be read.
    static std::expected<std::shared_ptr<X11KeyboardLayouts>, std::string> create(
        std::shared_ptr<x11::Connection> connection);
    ~X11KeyboardLayouts() override;
    X11KeyboardLayouts(const X11KeyboardLayouts&) = delete;
    X11KeyboardLayouts& operator=(const X11KeyboardLayouts&) = delete;

    std::shared_ptr<const KeyboardLayout> currentLayout() override;
    // Handlers run on the main thread once the new layout is ready.
    Connection observeChanges(std::function<void()> handler) override;

private:
    struct State;
    X11KeyboardLayouts() = default;

    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> loader_;  // reads keymaps off the event thread, in event order
    ScopedConnection events_;              // dropped first: its handler reaches the loader
};

}  // namespace pellory::platform
