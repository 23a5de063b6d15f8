// Types keystrokes through KWin's fake input as a program of the session does, for the tests: KWin
// offers it only to a program its desktop entries name, so the test runs this one as the
// session's user. Each argument is a step:
//   <key>:<flags>       a keystroke of this program's keyboard (flags: any of shift, control,
//                       option, command joined by '+', or none)
//   other-down:<key>    another keyboard (a second client) presses a key and holds it
//   other-up:<key>      ... lets it go
//   other:<key>         ... types it
// Keys are the US layout's characters, or "shift" for the Shift key. Prints "typed" once KWin took
// every step, or "unavailable: <sentence>" (exit 3) where KWin refuses.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "PlatformKit/events/Event.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/wayland/FakeInputKeyboard.h"

using namespace pellory::platform;

namespace {

constexpr std::uint16_t shiftKeyCode = 56;

std::uint64_t flagsOf(std::string_view text) {
    std::uint64_t flags = 0;
    while (!text.empty()) {
        const auto end = text.find('+');
        const auto word = text.substr(0, end);
        if (word == "shift") flags |= ModifierFlags::shift;
        if (word == "control") flags |= ModifierFlags::control;
        if (word == "option") flags |= ModifierFlags::option;
        if (word == "command") flags |= ModifierFlags::command;
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return flags;
}

std::uint16_t keyCodeOf(std::string_view key) {
    if (key == "shift") return shiftKeyCode;
    return KeyCodeTable::usLayoutKeyCode(static_cast<char32_t>(key.front())).value_or(0);
}

void post(wayland::FakeInputKeyboard& keyboard, std::uint16_t code, std::uint64_t flags, bool down, bool up) {
    Event event;
    event.keyCode = code;
    event.flags = flags;
    if (down) {
        event.type = EventTypes::keyDown;
        keyboard.post(event);
    }
    if (up) {
        event.type = EventTypes::keyUp;
        keyboard.post(event);
    }
}

std::shared_ptr<wayland::FakeInputKeyboard> openKeyboard() {
    auto connection = wayland::Connection::open();
    if (!connection) {
        std::printf("unavailable: %s\n", connection.error().c_str());
        return nullptr;
    }
    auto keyboard = wayland::FakeInputKeyboard::open(*connection);
    if (!keyboard) {
        std::printf("unavailable: %s\n", keyboard.error().c_str());
        return nullptr;
    }
    return *keyboard;
}

}  // namespace

int main(int argc, char** argv) {
    auto keyboard = openKeyboard();
    if (!keyboard) return 3;
    std::shared_ptr<wayland::FakeInputKeyboard> other;
    for (int i = 1; i < argc; ++i) {
        const std::string_view step(argv[i]);
        const auto colon = step.find(':');
        if (colon == std::string_view::npos || colon + 1 == step.size()) return 2;
        const auto head = step.substr(0, colon);
        const auto tail = step.substr(colon + 1);
        if (head.starts_with("other")) {
            if (!other && !(other = openKeyboard())) return 3;
            post(*other, keyCodeOf(tail), 0, head != "other-up", head != "other-down");
            if (!other->sync()) return 4;
        } else {
            post(*keyboard, keyCodeOf(head), flagsOf(tail), true, true);
            if (!keyboard->sync()) return 4;
        }
    }
    std::printf("typed\n");
    std::fflush(stdout);
    return 0;
}
