#include <gtest/gtest.h>

#include <QKeyEvent>

#include "Pellory/controls/QtKeyTranslation.h"
#include "PlatformKit/events/Event.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"

using namespace pellory;
using QtKeyTranslation::TranslatedKey;
namespace ModifierFlags = platform::ModifierFlags;

namespace {

// The XKB keycode of the key at a virtual key code's position: its Linux code plus 8.
std::uint32_t xkb(std::uint16_t virtualKeyCode) {
    return platform::KeyCodeTable::linuxKeyCode(virtualKeyCode).value() + 8;
}

// The XKB keycode of the key that types `character` on the US layout.
std::uint32_t xkbOfUsKey(char32_t character) { return xkb(platform::KeyCodeTable::usLayoutKeyCode(character).value()); }

// Linux's SysRq (Print Screen) key, which has no virtual key code.
constexpr std::uint32_t sysRqScanCode = 99 + 8;

TranslatedKey key(std::uint16_t code, std::uint64_t flags = 0) { return {TranslatedKey::Kind::key, code, flags}; }
TranslatedKey modifier(std::uint64_t flags = 0) { return {TranslatedKey::Kind::modifier, 0, flags}; }
TranslatedKey unknown(std::uint64_t flags = 0) { return {TranslatedKey::Kind::unknown, 0, flags}; }

TEST(QtKeyTranslation, ModifiersBecomeThePlatformsFlags) {
    const struct {
        Qt::KeyboardModifiers modifiers;
        std::uint64_t flags;
    } cases[] = {
        {Qt::NoModifier, 0},
        {Qt::MetaModifier, ModifierFlags::command},
        {Qt::AltModifier, ModifierFlags::option},
        {Qt::ControlModifier, ModifierFlags::control},
        {Qt::ShiftModifier, ModifierFlags::shift},
        {Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier,
         ModifierFlags::command | ModifierFlags::option | ModifierFlags::control | ModifierFlags::shift},
        {Qt::KeypadModifier | Qt::GroupSwitchModifier, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(QtKeyTranslation::modifierFlags(c.modifiers), c.flags) << c.modifiers.toInt();
}

TEST(QtKeyTranslation, KeysBecomeVirtualKeyCodes) {
    const auto command = ModifierFlags::command;
    const auto shift = ModifierFlags::shift;
    const struct {
        const char* what;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        std::uint32_t scanCode;
        TranslatedKey expected;
    } cases[] = {
        // Without a scan code, as on the offscreen platform: the Qt key on the US layout.
        {"K", Qt::Key_K, Qt::NoModifier, 0, key(40)},
        {"Alt+Super+K", Qt::Key_K, Qt::MetaModifier | Qt::AltModifier, 0, key(40, command | ModifierFlags::option)},
        {"A", Qt::Key_A, Qt::ControlModifier, 0, key(0, ModifierFlags::control)},
        {"Q", Qt::Key_Q, Qt::MetaModifier, 0, key(12, command)},
        {"escape", Qt::Key_Escape, Qt::NoModifier, 0, key(53)},
        {"space", Qt::Key_Space, Qt::MetaModifier, 0, key(49, command)},
        {"tab", Qt::Key_Tab, Qt::MetaModifier, 0, key(48, command)},
        {"backtab is shifted tab", Qt::Key_Backtab, Qt::MetaModifier | Qt::ShiftModifier, 0, key(48, command | shift)},
        {"shifted 1", Qt::Key_Exclam, Qt::ShiftModifier, 0, key(18, shift)},
        {"return", Qt::Key_Return, Qt::NoModifier, 0, key(36)},
        {"F1", Qt::Key_F1, Qt::NoModifier, 0, key(122)},
        {"F20", Qt::Key_F20, Qt::NoModifier, 0, key(90)},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, 0, key(121)},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, 0, key(87)},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, 0, key(76)},
        {"keypad minus", Qt::Key_Minus, Qt::KeypadModifier, 0, key(78)},
        {"arrow with the keypad flag", Qt::Key_Left, Qt::KeypadModifier, 0, key(123)},
        {"shift", Qt::Key_Shift, Qt::ShiftModifier, 0, modifier(shift)},
        {"super", Qt::Key_Super_L, Qt::NoModifier, 0, modifier()},
        {"caps lock", Qt::Key_CapsLock, Qt::NoModifier, 0, modifier()},
        {"print", Qt::Key_Print, Qt::MetaModifier, 0, unknown(command)},
        {"a letter of another layout", Qt::Key_Eacute, Qt::NoModifier, 0, unknown()},
        {"unknown", Qt::Key_unknown, Qt::NoModifier, 0, unknown()},
        // With a scan code (X11, Wayland): the key's position, whatever the layout types.
        {"A on an AZERTY layout", Qt::Key_A, Qt::NoModifier, xkbOfUsKey(U'Q'), key(12)},
        {"a Cyrillic letter", 0x041A, Qt::AltModifier, xkbOfUsKey(U'R'), key(15, ModifierFlags::option)},
        {"scan code of left meta", Qt::Key_Super_L, Qt::NoModifier, xkb(55), modifier()},
        {"scan code of right alt", Qt::Key_unknown, Qt::NoModifier, xkb(61), modifier()},
        {"scan code outside the table", Qt::Key_Print, Qt::NoModifier, sysRqScanCode, unknown()},
        {"scan code below the XKB offset", Qt::Key_K, Qt::NoModifier, 5, unknown()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtKeyTranslation::translate(c.qtKey, c.modifiers, c.scanCode), c.expected) << c.what;
}

TEST(QtKeyTranslation, ReadsTheEventsKeyModifiersAndScanCode) {
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, xkbOfUsKey(U'Y'), 0, 0);
    EXPECT_EQ(QtKeyTranslation::translate(event), key(16, ModifierFlags::control));  // Y's position, as on QWERTZ
}

}  // namespace
