#pragma once
// Posts one key combination to the frontmost application, marked as this program's own so that
// its shortcut tap lets it pass.
#include "CoreKit/bindings/HotkeySpec.h"

namespace pellory {

class DiagnosticLog;

namespace KeystrokeSender {

// A key-down and a key-up with exactly the combination's modifiers, back to back. Posted even
// while this program is frontmost or lacks Accessibility; the note says so. A null
// `diagnostics` notes to DiagnosticLog::shared().
void send(const HotkeySpec& keystroke, DiagnosticLog* diagnostics = nullptr);

}  // namespace KeystrokeSender
}  // namespace pellory
