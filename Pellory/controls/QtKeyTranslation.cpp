#include "Pellory/controls/QtKeyTranslation.h"

#include <linux/input-event-codes.h>

#include <optional>

#include "PlatformKit/events/Event.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"

namespace pellory::QtKeyTranslation {

namespace {

namespace ModifierFlags = platform::ModifierFlags;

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
        case Qt::Key_CapsLock:
            return true;
        default:
            return false;
    }
}

std::optional<std::uint16_t> keypadLinuxCode(int qtKey) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        static constexpr std::uint16_t digits[] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                                   KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
        return digits[qtKey - Qt::Key_0];
    }
    switch (qtKey) {
        case Qt::Key_Period: return KEY_KPDOT;
        case Qt::Key_Asterisk: return KEY_KPASTERISK;
        case Qt::Key_Plus: return KEY_KPPLUS;
        case Qt::Key_Minus: return KEY_KPMINUS;
        case Qt::Key_Slash: return KEY_KPSLASH;
        case Qt::Key_Equal: return KEY_KPEQUAL;
        case Qt::Key_Comma: return KEY_KPCOMMA;
        case Qt::Key_Enter: return KEY_KPENTER;
        default: return std::nullopt;
    }
}

// The key that types `qtKey` on the US layout, shifted or not.
std::optional<std::uint16_t> linuxCode(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        static constexpr std::uint16_t letters[] = {
            KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
            KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
        return letters[qtKey - Qt::Key_A];
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        static constexpr std::uint16_t digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                                   KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
        return digits[qtKey - Qt::Key_0];
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20) {
        static constexpr std::uint16_t functionKeys[] = {
            KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,  KEY_F9,  KEY_F10,
            KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20};
        return functionKeys[qtKey - Qt::Key_F1];
    }
    switch (qtKey) {
        case Qt::Key_Escape: return KEY_ESC;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return KEY_TAB;
        case Qt::Key_Space: return KEY_SPACE;
        case Qt::Key_Return: return KEY_ENTER;
        case Qt::Key_Enter: return KEY_KPENTER;
        case Qt::Key_Backspace: return KEY_BACKSPACE;
        case Qt::Key_Delete: return KEY_DELETE;
        case Qt::Key_Insert:
        case Qt::Key_Help: return KEY_INSERT;
        case Qt::Key_Home: return KEY_HOME;
        case Qt::Key_End: return KEY_END;
        case Qt::Key_PageUp: return KEY_PAGEUP;
        case Qt::Key_PageDown: return KEY_PAGEDOWN;
        case Qt::Key_Left: return KEY_LEFT;
        case Qt::Key_Right: return KEY_RIGHT;
        case Qt::Key_Up: return KEY_UP;
        case Qt::Key_Down: return KEY_DOWN;
        case Qt::Key_Menu: return KEY_COMPOSE;
        case Qt::Key_NumLock: return KEY_NUMLOCK;
        case Qt::Key_VolumeUp: return KEY_VOLUMEUP;
        case Qt::Key_VolumeDown: return KEY_VOLUMEDOWN;
        case Qt::Key_VolumeMute: return KEY_MUTE;
        case Qt::Key_Minus:
        case Qt::Key_Underscore: return KEY_MINUS;
        case Qt::Key_Equal:
        case Qt::Key_Plus: return KEY_EQUAL;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft: return KEY_LEFTBRACE;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight: return KEY_RIGHTBRACE;
        case Qt::Key_Backslash:
        case Qt::Key_Bar: return KEY_BACKSLASH;
        case Qt::Key_Semicolon:
        case Qt::Key_Colon: return KEY_SEMICOLON;
        case Qt::Key_Apostrophe:
        case Qt::Key_QuoteDbl: return KEY_APOSTROPHE;
        case Qt::Key_Comma:
        case Qt::Key_Less: return KEY_COMMA;
        case Qt::Key_Period:
        case Qt::Key_Greater: return KEY_DOT;
        case Qt::Key_Slash:
        case Qt::Key_Question: return KEY_SLASH;
        case Qt::Key_QuoteLeft:
        case Qt::Key_AsciiTilde: return KEY_GRAVE;
        case Qt::Key_Exclam: return KEY_1;
        case Qt::Key_At: return KEY_2;
        case Qt::Key_NumberSign: return KEY_3;
        case Qt::Key_Dollar: return KEY_4;
        case Qt::Key_Percent: return KEY_5;
        case Qt::Key_AsciiCircum: return KEY_6;
        case Qt::Key_Ampersand: return KEY_7;
        case Qt::Key_Asterisk: return KEY_8;
        case Qt::Key_ParenLeft: return KEY_9;
        case Qt::Key_ParenRight: return KEY_0;
        default: return std::nullopt;
    }
}

std::optional<std::uint16_t> virtualCodeFromScanCode(std::uint32_t nativeScanCode) {
    if (nativeScanCode < xkbOffset || nativeScanCode - xkbOffset > 0xFFFF) return std::nullopt;
    return platform::KeyCodeTable::virtualKeyCode(static_cast<std::uint16_t>(nativeScanCode - xkbOffset));
}

std::optional<std::uint16_t> virtualCodeFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    std::optional<std::uint16_t> code;
    // Only the keypad's own keys read the keypad state: X11 sets it on the arrow keys too.
    if (modifiers.testFlag(Qt::KeypadModifier)) code = keypadLinuxCode(qtKey);
    if (!code) code = linuxCode(qtKey);
    if (!code) return std::nullopt;
    return platform::KeyCodeTable::virtualKeyCode(*code);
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
    const auto code = nativeScanCode != 0 ? virtualCodeFromScanCode(nativeScanCode)
                                          : virtualCodeFromQtKey(qtKey, modifiers);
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
