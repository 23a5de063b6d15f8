#pragma once
// Posts one key combination to the frontmost application, marked as this program's own so that
// its shortcut tap lets it pass.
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

// A key-down and a key-up with exactly the combination's modifiers, back to back. Posted even
// while this program is frontmost or lacks Accessibility; the note in `diagnostics` says so.
// The frontmost application is asked for on `launches`' queue, and the keys go once it answers.
void send(const HotkeySpec& keystroke, DiagnosticLog& diagnostics, platform::Answers& launches);

// Whether the action types a keystroke: Send keystroke, Copy (Ctrl+C) and Close window (Ctrl+W).
bool typesKeystrokes(const ActionSpec& action);
// Why this desktop lets Pellory type nothing, as a sentence; nothing where it can type.
std::optional<std::string> whyCannotSend();

}  // namespace KeystrokeSender
}  // namespace pellory
