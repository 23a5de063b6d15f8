// Types keystrokes through KWin's fake input as a program of the session does, for the tests: KWin
// offers it only to a program its desktop entries name, so the test runs this one as the
// session's user. Each argument is a step:
//   <key>:<flags>       a keystroke of this program's keyboard (flags: any of shift, control,
//                       option, command joined by '+', or none)
//   other-down:<key>    another keyboard (a second client) presses a key and holds it
//   other-up:<key>      ... lets it go
//   other:<key>         ... types it
//   self-down:<key>     this program's keyboard presses a key and holds it
//   self-up:<key>       ... lets it go, pressed by it or not
//   pointer:<x>,<y>     moves the pointer to that place of the screens
//   click:left          presses the left button and lets it go
//   button-down:left    presses the left button and holds it, so pointer steps after it drag
//   button-up:left      ... lets it go
//   held:<flags>        prints "held: <flags>" with those of the flags KWin's key state says are
//                       held, once KWin has taken every step before ("held: unavailable" where
//                       KWin does not tell this program)
//   hold:on             after the last step, stays until ended: the seat keeps this program's
//                       pointer and keyboard while it runs; ended by SIGTERM, it first lets go
//                       of the keys its self-down steps hold
// Keys are the US layout's characters, a modifier (shift, control, option, command), or one of
// escape, return, up and down. Prints "typed" once KWin took every step, or "unavailable: <sentence>" (exit 3) where
// KWin refuses.
// As its first step, `virtual:us` types the <key>:<flags> steps instead on a virtual keyboard with
// the US layout (sway's virtual-keyboard protocol), by the codes a real keyboard sends, each key
// with exactly its flags as that keyboard's modifiers.
#include <linux/input-event-codes.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client-protocol.h>
#include <wayland-util.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PlatformKit/events/Event.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/wayland/FakeInputKeyboard.h"
#include "PlatformKitLinux/wayland/KeyStateModifiers.h"
#include "PlatformKitLinux/wayland/VirtualKeyboard.h"
#include "PlatformKitLinux/keyboard/XkbKeyboardLayouts.h"
#include "fake-input-client-protocol.h"

using namespace pellory::platform;

namespace {

constexpr std::uint16_t shiftKeyCode = 56;
constexpr std::uint16_t controlKeyCode = 59;
constexpr std::uint16_t optionKeyCode = 58;
constexpr std::uint16_t commandKeyCode = 55;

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
    if (key == "control") return controlKeyCode;
    if (key == "option") return optionKeyCode;
    if (key == "command") return commandKeyCode;
    if (key == "escape") return KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::escape);
    if (key == "return") return KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::returnKey);
    if (key == "up") return KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::upArrow);
    if (key == "down") return KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::downArrow);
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

// The first keyboard's connection, which KWin has let use its fake input: the pointer's steps go
// through it.
std::shared_ptr<wayland::Connection> pointerConnection;

bool pointerStep(std::string_view head, std::string_view tail) {
    auto* fakeInput = pointerConnection->fakeInput();
    if (head == "pointer") {
        const auto comma = tail.find(',');
        if (comma == std::string_view::npos) return false;
        const double x = std::strtod(std::string(tail.substr(0, comma)).c_str(), nullptr);
        const double y = std::strtod(std::string(tail.substr(comma + 1)).c_str(), nullptr);
        return pointerConnection->performAndWait([fakeInput, x, y] {
            org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        });
    }
    if (tail != "left") return false;
    const bool press = head == "click" || head == "button-down";
    const bool release = head == "click" || head == "button-up";
    if (!press && !release) return false;
    return pointerConnection->performAndWait([fakeInput, press, release] {
        if (press) org_kde_kwin_fake_input_button(fakeInput, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        if (release) org_kde_kwin_fake_input_button(fakeInput, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    });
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
    if (!pointerConnection) pointerConnection = *connection;
    return *keyboard;
}

// Those of `flags` KWin's key state says are held, by name ("none" for none).
std::string heldNow(std::uint64_t flags) {
    static auto modifiers = wayland::KeyStateModifiers::open(pointerConnection);
    if (!modifiers) return "unavailable";
    // Its answer to every key posted before has come on the connection's thread.
    if (!pointerConnection->performAndWait([] {})) return "unavailable";
    const auto held = (*modifiers)->awaitLetGo(flags, std::chrono::milliseconds(0)).flags;
    std::string names;
    for (const auto& [flag, name] : {std::pair{ModifierFlags::shift, "shift"}, std::pair{ModifierFlags::control, "control"},
                                     std::pair{ModifierFlags::option, "option"}, std::pair{ModifierFlags::command, "command"}})
        if (held & flag) names += (names.empty() ? "" : "+") + std::string(name);
    return names.empty() ? "none" : names;
}

}  // namespace

// The <key>:<flags> steps on a virtual keyboard with the US layout.
int typeOnVirtualKeyboard(int argc, char** argv) {
    auto connection = wayland::Connection::open();
    if (!connection) {
        std::printf("unavailable: %s\n", connection.error().c_str());
        return 3;
    }
    const XkbKeyboardLayouts us("/nonexistent", [](const std::string& name) -> std::optional<std::string> {
        if (name == "XKB_DEFAULT_LAYOUT") return "us";
        return std::nullopt;
    });
    auto keyboard = wayland::VirtualKeyboard::open(*connection, us);
    if (!keyboard) {
        std::printf("unavailable: %s\n", keyboard.error().c_str());
        return 3;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string_view step(argv[i]);
        const auto colon = step.find(':');
        if (colon == std::string_view::npos || colon + 1 == step.size()) return 2;
        Event event;
        event.keyCode = keyCodeOf(step.substr(0, colon));
        event.flags = flagsOf(step.substr(colon + 1));
        event.type = EventTypes::keyDown;
        (*keyboard)->post(event);
        event.type = EventTypes::keyUp;
        (*keyboard)->post(event);
        if (!(*keyboard)->sync()) return 4;
    }
    std::printf("typed\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "virtual:us") return typeOnVirtualKeyboard(argc, argv);
    auto keyboard = openKeyboard();
    if (!keyboard) return 3;
    std::shared_ptr<wayland::FakeInputKeyboard> other;
    bool hold = false;
    std::vector<std::uint16_t> heldKeys;
    for (int i = 1; i < argc; ++i) {
        const std::string_view step(argv[i]);
        const auto colon = step.find(':');
        if (colon == std::string_view::npos || colon + 1 == step.size()) return 2;
        const auto head = step.substr(0, colon);
        const auto tail = step.substr(colon + 1);
        if (head == "hold") {
            hold = true;
        } else if (head == "held") {
            std::printf("held: %s\n", heldNow(flagsOf(tail)).c_str());
            std::fflush(stdout);
        } else if (head == "pointer" || head == "click" || head.starts_with("button-")) {
            if (!pointerStep(head, tail)) return 4;
        } else if (head == "self-down" || head == "self-up") {
            const auto key = keyCodeOf(tail);
            post(*keyboard, key, 0, head == "self-down", head == "self-up");
            if (head == "self-down")
                heldKeys.push_back(key);
            else
                std::erase(heldKeys, key);
            if (!keyboard->sync()) return 4;
        } else if (head.starts_with("other")) {
            if (!other && !(other = openKeyboard())) return 3;
            post(*other, keyCodeOf(tail), 0, head != "other-up", head != "other-down");
            if (!other->sync()) return 4;
        } else {
            post(*keyboard, keyCodeOf(head), flagsOf(tail), true, true);
            if (!keyboard->sync()) return 4;
        }
    }
    if (!hold) {
        std::printf("typed\n");
        return 0;
    }
    // Set before "typed", which is the test's cue that it may end this program; held back until
    // the wait, so it cannot come between the check and the wait.
    static volatile std::sig_atomic_t ended = 0;
    struct sigaction onTerm {};
    onTerm.sa_handler = [](int) { ended = 1; };
    ::sigaction(SIGTERM, &onTerm, nullptr);
    sigset_t term, before;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, &before);
    std::printf("typed\n");
    std::fflush(stdout);
    while (!ended) ::sigsuspend(&before);
    // KWin keeps a key a gone client held pressed: each is let go here.
    for (const auto key : heldKeys) post(*keyboard, key, 0, false, true);
    return keyboard->sync() ? 0 : 4;
}
