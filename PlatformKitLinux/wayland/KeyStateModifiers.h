#pragma once
// The modifiers the user holds, as KWin tells them through its key state protocol
// (org_kde_kwin_keystate, version 5 and later, which Plasma 6.1 brought): KWin keeps one modifier
// state for every keyboard and sends each key's state again whenever one changes. KWin offers it
// only to a program whose desktop entry asks for it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform::wayland {

class Connection;

// The ModifierFlags a key state report leaves held, from the flags held before it and one key's
// state: pressed, latched (a sticky key, which the next key carries) and locked all hold.
std::uint64_t foldKeyState(std::uint64_t held, std::uint32_t key, std::uint32_t state);

class KeyStateModifiers {
public:
    static constexpr const char* refused =
        "KWin tells only programs whose desktop entry asks for it which modifiers are held, or it is older than "
        "Plasma 6.1.";

    // Fails with a sentence where KWin does not tell this program the modifiers. Blocks for a
    // round trip: off the main thread.
    static std::expected<std::shared_ptr<KeyStateModifiers>, std::string> open(std::shared_ptr<Connection> connection);
    ~KeyStateModifiers();
    KeyStateModifiers(const KeyStateModifiers&) = delete;
    KeyStateModifiers& operator=(const KeyStateModifiers&) = delete;

    // Waits until none of `flags` is held, at most `bound`; what is still held then. Never on the
    // connection's thread.
    HeldModifiers awaitLetGo(std::uint64_t flags, std::chrono::milliseconds bound);

    struct State;

private:
    KeyStateModifiers() = default;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::wayland
