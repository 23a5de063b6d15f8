#pragma once
// Qt key events in the program's terms: virtual key codes (positions on the US-ANSI keyboard)
// and the platform's modifier flags, so the shortcut recorder sees what the event taps see.
#include <QKeyEvent>
#include <cstdint>

namespace pellory::QtKeyTranslation {

struct TranslatedKey {
    enum class Kind {
        key,       // keyCode holds the virtual key code
        modifier,  // a modifier key pressed or released alone
        unknown,   // a key the program has no code for
    };
    Kind kind = Kind::unknown;
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;  // platform::ModifierFlags

    friend bool operator==(const TranslatedKey&, const TranslatedKey&) = default;
};

// Meta (the Super key) is command, Alt is option; keypad and group-switch states are dropped.
std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);

// `nativeScanCode` is the XKB keycode (the Linux key code + 8) on X11 and Wayland; it names the
// key's position whatever the layout. Where there is none (0, as on the offscreen platform) the
// Qt key is read as a key of the US layout.
TranslatedKey translate(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeScanCode);
TranslatedKey translate(const QKeyEvent& event);

}  // namespace pellory::QtKeyTranslation
