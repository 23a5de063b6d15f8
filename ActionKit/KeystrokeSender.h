#pragma once
// Posts one key combination to the frontmost application, marked as this program's own so that
// its shortcut tap lets it pass.
#include <filesystem>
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

// A key-down and a key-up with exactly the combination's modifiers, back to back. Posted even
// while this program is frontmost or lacks Accessibility; the note in `diagnostics` says so.
// The frontmost application is asked for on `launches`' queue, and the keys go once it answers.
void send(const HotkeySpec& keystroke, DiagnosticLog& diagnostics, platform::Answers& launches,
          InTerminal inTerminal = InTerminal::same);

// Whether the action types a keystroke: Send keystroke, Copy (Ctrl+C) and Close window (Ctrl+W).
bool typesKeystrokes(const ActionSpec& action);
// Why this desktop lets Pellory type nothing, as a sentence; nothing where it can type.
std::optional<std::string> whyCannotSend();

}  // namespace KeystrokeSender
}  // namespace pellory
