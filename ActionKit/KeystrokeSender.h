#pragma once
// Posts one key combination to the frontmost application, marked as this program's own so that
// its shortcut tap lets it pass.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "CoreKit/bindings/ActionSpec.h"
#include "CoreKit/bindings/HotkeySpec.h"

namespace pellory {

namespace platform {
class Answers;
}
class DiagnosticLog;

namespace KeystrokeSender {

// What a keystroke becomes in a terminal emulator, whose Ctrl+C and Ctrl+W go to the program
// running in it: the same keys (Send keystroke types what its row says), or the terminal's own
// with Shift added (Copy, Close window). A terminal known to take those for its program's
// control keys too (xterm, rxvt, st) gets nothing.
enum class InTerminal { same, addShift };
// Terminals whose Ctrl+Shift+letter reaches their program as Ctrl+letter, by executable name.
bool hasNoShiftedKeys(const std::filesystem::path& executable);

// How long a keystroke waits for the user to let go of the modifiers it must not carry.
inline constexpr std::chrono::seconds modifierLetGoBound{3};
// Told on the main thread why a keystroke was not typed, as sentences a user reads.
using Dropped = std::function<void(const std::string& why)>;

// A key-down and a key-up with exactly the combination's modifiers, back to back. Posted even
// while this program is frontmost or lacks Accessibility; the note in `diagnostics` says so.
// The frontmost application is asked for on `launches`' queue, and the keys go once it answers
// and the user has let go of every modifier the keystroke must not carry (the shortcut's): one
// still held after `modifierLetGoBound`, or one the desktop cannot tell of, drops the keystroke
// and `dropped` hears why.
void send(const HotkeySpec& keystroke, DiagnosticLog& diagnostics, platform::Answers& launches,
          InTerminal inTerminal = InTerminal::same, Dropped dropped = {});

// Whether the action types a keystroke: Send keystroke, Copy (Ctrl+C) and Close window (Ctrl+W).
bool typesKeystrokes(const ActionSpec& action);
// Why this desktop lets Pellory type nothing, as a sentence; nothing where it can type.
std::optional<std::string> whyCannotSend();

}  // namespace KeystrokeSender
}  // namespace pellory
