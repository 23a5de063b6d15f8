#pragma once
// Posts one key combination to the frontmost application, marked as this program's own so that
// its shortcut tap lets it pass.
#include "CoreKit/bindings/HotkeySpec.h"

namespace pellory {

class DiagnosticLog;

namespace KeystrokeSender {

// A key-down and a key-up with exactly the combination's modifiers, back to back. Posted even
// while this program is frontmost or lacks Accessibility; the note in `diagnostics` says so.
void send(const HotkeySpec& keystroke, DiagnosticLog& diagnostics);

}  // namespace KeystrokeSender
}  // namespace pellory
