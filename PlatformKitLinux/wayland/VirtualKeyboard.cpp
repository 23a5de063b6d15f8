#include "PlatformKitLinux/wayland/VirtualKeyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/keyboard/XkbKeyboardLayouts.h"
#include "PlatformKitLinux/wayland/CompositorKeyboardLayouts.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace pellory::platform::wayland {

namespace {

const Logger& keyboardLog() {
    static const Logger logger("com.veskor.pellory", "wayland");
    return logger;
}

// The keymap's modifier masks for the platform's flags.
struct ModifierMasks {
    std::uint32_t shift = 0, control = 0, option = 0, command = 0, capsLock = 0;

    static ModifierMasks of(xkb_keymap* keymap) {
        auto mask = [keymap](const char* name) -> std::uint32_t {
            const auto index = xkb_keymap_mod_get_index(keymap, name);
            return index == XKB_MOD_INVALID || index >= 32 ? 0 : std::uint32_t{1} << index;
        };
        return {mask(XKB_MOD_NAME_SHIFT), mask(XKB_MOD_NAME_CTRL), mask(XKB_MOD_NAME_ALT), mask(XKB_MOD_NAME_LOGO),
                mask(XKB_MOD_NAME_CAPS)};
    }

    std::uint32_t depressed(std::uint64_t flags) const {
        std::uint32_t mods = 0;
        if (flags & ModifierFlags::shift) mods |= shift;
        if (flags & ModifierFlags::control) mods |= control;
        if (flags & ModifierFlags::option) mods |= option;
        if (flags & ModifierFlags::command) mods |= command;
        return mods;
    }
    std::uint32_t locked(std::uint64_t flags) const { return (flags & ModifierFlags::capsLock) ? capsLock : 0; }
};

std::uint32_t keyTime() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The keymap's text in a sealed memory file, as the compositor maps it; -1 when it cannot be made.
int keymapFile(const std::string& text) {
    const int fd = ::memfd_create("pellory-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t done = 0;
    const std::size_t size = text.size() + 1;  // with its terminating zero
    while (done < size) {
        const auto n = ::write(fd, text.c_str() + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

}  // namespace

struct VirtualKeyboard::State {
    // The connection's thread's own.
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    ModifierMasks masks;
    // Where the compositor's keymap is followed: the revision handed over last, and the layout typed in.
    std::shared_ptr<CompositorKeyboardLayouts> follow;
    std::uint64_t revision = 0;
    std::uint32_t layout = 0;

    // Hands the compositor's newest keymap over before a key, where it changed.
    void catchUp() {
        if (!follow) return;
        const auto keymap = follow->currentKeymap();
        if (!keymap.text) return;
        layout = keymap.layout;
        if (keymap.revision == revision) return;
        const int fd = keymapFile(*keymap.text);
        if (fd < 0) {
            keyboardLog().error("The compositor's keymap could not be handed back to it: {public}.",
                                std::strerror(errno));
            return;
        }
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(keymap.text->size() + 1));
        ::close(fd);
        masks = ModifierMasks::of(keymap.compiled.get());
        revision = keymap.revision;
    }
};

std::expected<std::shared_ptr<VirtualKeyboard>, std::string> VirtualKeyboard::open(
    std::shared_ptr<Connection> connection) {
    return open(std::move(connection), XkbKeyboardLayouts());
}

std::expected<std::shared_ptr<VirtualKeyboard>, std::string> VirtualKeyboard::open(
    std::shared_ptr<Connection> connection, std::shared_ptr<CompositorKeyboardLayouts> layouts) {
    const auto known = layouts->currentKeymap();
    if (known.compiled) return openWith(std::move(connection), known.compiled.get(), std::move(layouts), known);
    return openWith(std::move(connection), XkbKeyboardLayouts().currentKeymap().get(), std::move(layouts), known);
}

std::expected<std::shared_ptr<VirtualKeyboard>, std::string> VirtualKeyboard::open(
    std::shared_ptr<Connection> connection, const XkbKeyboardLayouts& layouts) {
    return openWith(std::move(connection), layouts.currentKeymap().get(), nullptr, {});
}

std::expected<std::shared_ptr<VirtualKeyboard>, std::string> VirtualKeyboard::openWith(
    std::shared_ptr<Connection> connection, xkb_keymap* keymap, std::shared_ptr<CompositorKeyboardLayouts> follow,
    const CompositorKeyboardLayouts::Keymap& known) {
    if (!connection->virtualKeyboardManager()) return std::unexpected(Connection::noVirtualKeyboard);
    if (!keymap)
        return std::unexpected(
            "The keyboard layout could not be compiled from the XKB data, so Pellory cannot type keystrokes here.");
    std::unique_ptr<char, decltype(&std::free)> text(xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1),
                                                     &std::free);
    const int fd = text ? keymapFile(text.get()) : -1;
    if (fd < 0)
        return std::unexpected(
            "The keyboard layout could not be handed to the compositor: " + std::string(std::strerror(errno)) + ".");

    std::shared_ptr<VirtualKeyboard> made(new VirtualKeyboard);
    made->connection_ = connection;
    made->state_ = std::make_shared<State>();
    made->state_->masks = ModifierMasks::of(keymap);
    made->state_->follow = follow;
    made->state_->revision = known.revision;
    made->state_->layout = known.layout;
    // Until the compositor's keymap came this one is ours, and the compositor hands it back to
    // every client once we type: it must not pass for the user's.
    if (follow && !known.compiled) follow->noteOwnKeymap(text.get());
    const auto size = static_cast<std::uint32_t>(std::strlen(text.get()) + 1);
    const bool answered = connection->performAndWait(
        [manager = connection->virtualKeyboardManager(), seat = connection->seat(), state = made->state_, fd, size] {
            state->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
            zwp_virtual_keyboard_v1_keymap(state->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
            // The request carries a copy of the descriptor.
            ::close(fd);
        });
    if (!answered) {
        auto why = connection->lost();
        return std::unexpected(why ? *why : "The compositor did not answer Pellory's new virtual keyboard in time.");
    }
    return made;
}

VirtualKeyboard::~VirtualKeyboard() {
    connection_->perform([state = state_] {
        if (state->keyboard) zwp_virtual_keyboard_v1_destroy(std::exchange(state->keyboard, nullptr));
    });
}

void VirtualKeyboard::post(const Event& event) {
    const bool down = event.type == EventTypes::keyDown;
    if (!down && event.type != EventTypes::keyUp) return;
    const auto code = KeyCodeTable::linuxKeyCode(event.keyCode);
    if (!code) {
        keyboardLog().notice("The key with virtual key code {public} has no Linux key and is not typed.",
                             static_cast<unsigned>(event.keyCode));
        return;
    }
    connection_->perform([state = state_, down, key = *code, flags = event.flags, time = keyTime()] {
        if (!state->keyboard) return;
        if (down) {
            // A new keymap only between keystrokes: a key goes up with the keymap it went down with.
            state->catchUp();
            zwp_virtual_keyboard_v1_modifiers(state->keyboard, state->masks.depressed(flags), 0,
                                              state->masks.locked(flags), state->layout);
            zwp_virtual_keyboard_v1_key(state->keyboard, time, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        } else {
            zwp_virtual_keyboard_v1_key(state->keyboard, time, key, WL_KEYBOARD_KEY_STATE_RELEASED);
            zwp_virtual_keyboard_v1_modifiers(state->keyboard, 0, 0, 0, state->layout);
        }
    });
}

bool VirtualKeyboard::sync() {
    return connection_->performAndWait([] {});
}

}  // namespace pellory::platform::wayland
