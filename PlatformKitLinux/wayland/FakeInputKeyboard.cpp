#include "PlatformKitLinux/wayland/FakeInputKeyboard.h"

#include <linux/input-event-codes.h>
#include <wayland-client-protocol.h>

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "fake-input-client-protocol.h"

namespace pellory::platform::wayland {

namespace {

const Logger& fakeInputLog() {
    static const Logger logger("com.veskor.pellory", "wayland");
    return logger;
}

// The key of each modifier flag, in the order they go down. KWin lets go of a modifier when the
// key that made it goes up, whichever device holds it, and tells no program what the user holds:
// the right-hand keys keep clear of the left-hand ones users hold most. Alt stays left, as the
// right one is AltGr in many layouts.
constexpr std::array<std::pair<std::uint64_t, std::uint32_t>, 4> modifierKeys{{
    {ModifierFlags::control, KEY_RIGHTCTRL},
    {ModifierFlags::shift, KEY_RIGHTSHIFT},
    {ModifierFlags::option, KEY_LEFTALT},
    {ModifierFlags::command, KEY_RIGHTMETA},
}};

}  // namespace

struct FakeInputKeyboard::State {
    // The connection's thread's own: per key down, the modifier keys pressed with it.
    std::map<std::uint32_t, std::vector<std::uint32_t>> down;
};

std::expected<std::shared_ptr<FakeInputKeyboard>, std::string> FakeInputKeyboard::open(
    std::shared_ptr<Connection> connection) {
    auto* fakeInput = connection->fakeInput();
    if (!fakeInput) return std::unexpected(refused);
    std::shared_ptr<FakeInputKeyboard> made(new FakeInputKeyboard);
    made->connection_ = connection;
    made->state_ = std::make_shared<State>();
    // KWin asks for a reason before it takes any input from a program.
    const bool answered = connection->performAndWait([fakeInput] {
        org_kde_kwin_fake_input_authenticate(fakeInput, "Pellory", "Sends the keystrokes of your shortcuts' actions.");
    });
    if (!answered) {
        auto why = connection->lost();
        return std::unexpected(why ? *why : "KWin did not answer Pellory's request to type in time.");
    }
    return made;
}

FakeInputKeyboard::~FakeInputKeyboard() {
    // Nothing stays held when the keyboard goes.
    connection_->perform([fakeInput = connection_->fakeInput(), state = state_] {
        for (auto& [key, modifiers] : state->down) {
            org_kde_kwin_fake_input_keyboard_key(fakeInput, key, WL_KEYBOARD_KEY_STATE_RELEASED);
            for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
                org_kde_kwin_fake_input_keyboard_key(fakeInput, *it, WL_KEYBOARD_KEY_STATE_RELEASED);
        }
        state->down.clear();
    });
}

void FakeInputKeyboard::post(const Event& event) {
    const bool down = event.type == EventTypes::keyDown;
    if (!down && event.type != EventTypes::keyUp) return;
    const auto code = KeyCodeTable::linuxKeyCode(event.keyCode);
    if (!code) {
        fakeInputLog().notice("The key with virtual key code {public} has no Linux key and is not typed.",
                              static_cast<unsigned>(event.keyCode));
        return;
    }
    connection_->perform(
        [fakeInput = connection_->fakeInput(), state = state_, down, key = std::uint32_t{*code}, flags = event.flags] {
            if (down) {
                if (state->down.contains(key)) return;
                std::vector<std::uint32_t> modifiers;
                for (const auto& [flag, modifier] : modifierKeys)
                    if ((flags & flag) && modifier != key) modifiers.push_back(modifier);
                for (const auto modifier : modifiers)
                    org_kde_kwin_fake_input_keyboard_key(fakeInput, modifier, WL_KEYBOARD_KEY_STATE_PRESSED);
                org_kde_kwin_fake_input_keyboard_key(fakeInput, key, WL_KEYBOARD_KEY_STATE_PRESSED);
                state->down.emplace(key, std::move(modifiers));
                return;
            }
            const auto found = state->down.find(key);
            if (found == state->down.end()) return;
            org_kde_kwin_fake_input_keyboard_key(fakeInput, key, WL_KEYBOARD_KEY_STATE_RELEASED);
            for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
                org_kde_kwin_fake_input_keyboard_key(fakeInput, *it, WL_KEYBOARD_KEY_STATE_RELEASED);
            state->down.erase(found);
        });
}

bool FakeInputKeyboard::sync() {
    return connection_->performAndWait([] {});
}

}  // namespace pellory::platform::wayland
