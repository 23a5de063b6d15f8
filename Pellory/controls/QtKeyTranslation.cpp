#include "Pellory/controls/QtKeyTranslation.h"

#include <optional>

#include "PlatformKit/events/Event.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"

namespace pellory::QtKeyTranslation {

namespace {

namespace ModifierFlags = platform::ModifierFlags;
namespace KeyCodeTable = platform::KeyCodeTable;

constexpr std::uint32_t xkbOffset = 8;

// Virtual key codes of the modifier keys: right command to function.
constexpr std::uint16_t firstModifierCode = 54;
constexpr std::uint16_t lastModifierCode = 63;

bool isModifierKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock: return true;
    default: return false;
    }
}

std::optional<std::uint16_t> keypadKeyCode(int qtKey) {
    using KeyCodeTable::NamedKey;
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return KeyCodeTable::keypadDigitKeyCode(qtKey - Qt::Key_0);
    switch (qtKey) {
    case Qt::Key_Period: return KeyCodeTable::virtualKeyCode(NamedKey::keypadDecimal);
    case Qt::Key_Asterisk: return KeyCodeTable::virtualKeyCode(NamedKey::keypadMultiply);
    case Qt::Key_Plus: return KeyCodeTable::virtualKeyCode(NamedKey::keypadPlus);
    case Qt::Key_Minus: return KeyCodeTable::virtualKeyCode(NamedKey::keypadMinus);
    case Qt::Key_Slash: return KeyCodeTable::virtualKeyCode(NamedKey::keypadDivide);
    case Qt::Key_Equal: return KeyCodeTable::virtualKeyCode(NamedKey::keypadEquals);
    case Qt::Key_Comma: return KeyCodeTable::virtualKeyCode(NamedKey::keypadComma);
    case Qt::Key_Enter: return KeyCodeTable::virtualKeyCode(NamedKey::keypadEnter);
    default: return std::nullopt;
    }
}

std::optional<KeyCodeTable::NamedKey> namedKey(int qtKey) {
    using KeyCodeTable::NamedKey;
    switch (qtKey) {
    case Qt::Key_Escape: return NamedKey::escape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return NamedKey::tab;
    case Qt::Key_Return: return NamedKey::returnKey;
    case Qt::Key_Enter: return NamedKey::keypadEnter;
    case Qt::Key_Backspace: return NamedKey::backspace;
    case Qt::Key_Delete: return NamedKey::forwardDelete;
    case Qt::Key_Insert:
    case Qt::Key_Help: return NamedKey::help;
    case Qt::Key_Home: return NamedKey::home;
    case Qt::Key_End: return NamedKey::end;
    case Qt::Key_PageUp: return NamedKey::pageUp;
    case Qt::Key_PageDown: return NamedKey::pageDown;
    case Qt::Key_Left: return NamedKey::leftArrow;
    case Qt::Key_Right: return NamedKey::rightArrow;
    case Qt::Key_Up: return NamedKey::upArrow;
    case Qt::Key_Down: return NamedKey::downArrow;
    case Qt::Key_Menu: return NamedKey::menu;
    case Qt::Key_NumLock: return NamedKey::numLock;
    case Qt::Key_VolumeUp: return NamedKey::volumeUp;
    case Qt::Key_VolumeDown: return NamedKey::volumeDown;
    case Qt::Key_VolumeMute: return NamedKey::mute;
    default: return std::nullopt;
    }
}

// The key that types `qtKey` on the US layout, shifted or not.
std::optional<std::uint16_t> usLayoutKeyCode(int qtKey) {
    // Printable ASCII keys are their characters; Qt names letters by their capitals only.
    if (qtKey >= Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde && !(qtKey >= 'a' && qtKey <= 'z'))
        return KeyCodeTable::usLayoutKeyCode(static_cast<char32_t>(qtKey));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20) return KeyCodeTable::functionKeyCode(qtKey - Qt::Key_F1 + 1);
    if (const auto key = namedKey(qtKey)) return KeyCodeTable::virtualKeyCode(*key);
    return std::nullopt;
}

std::optional<std::uint16_t> virtualCodeFromScanCode(std::uint32_t nativeScanCode) {
    if (nativeScanCode < xkbOffset || nativeScanCode - xkbOffset > 0xFFFF) return std::nullopt;
    return KeyCodeTable::virtualKeyCode(static_cast<std::uint16_t>(nativeScanCode - xkbOffset));
}

std::optional<std::uint16_t> virtualCodeFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Only the keypad's own keys read the keypad state: X11 sets it on the arrow keys too.
    if (modifiers.testFlag(Qt::KeypadModifier))
        if (const auto code = keypadKeyCode(qtKey)) return code;
    return usLayoutKeyCode(qtKey);
}

}  // namespace

std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) flags |= ModifierFlags::shift;
    if (modifiers.testFlag(Qt::ControlModifier)) flags |= ModifierFlags::control;
    if (modifiers.testFlag(Qt::AltModifier)) flags |= ModifierFlags::option;
    if (modifiers.testFlag(Qt::MetaModifier)) flags |= ModifierFlags::command;
    return flags;
}

TranslatedKey translate(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeScanCode) {
    TranslatedKey result;
    result.modifierFlags = modifierFlags(modifiers);
    const auto code =
        nativeScanCode != 0 ? virtualCodeFromScanCode(nativeScanCode) : virtualCodeFromQtKey(qtKey, modifiers);
    if (isModifierKey(qtKey) || (code && *code >= firstModifierCode && *code <= lastModifierCode)) {
        result.kind = TranslatedKey::Kind::modifier;
        return result;
    }
    if (!code) return result;
    result.kind = TranslatedKey::Kind::key;
    result.keyCode = *code;
    return result;
}

TranslatedKey translate(const QKeyEvent& event) {
    return translate(event.key(), event.modifiers(), event.nativeScanCode());
}

}  // namespace pellory::QtKeyTranslation
