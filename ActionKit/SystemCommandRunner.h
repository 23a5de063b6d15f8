#pragma once
// The system commands a binding can run: most are a keystroke or the opening of a system
// application.
#include "ActionKit/KeystrokeSender.h"
#include "CoreKit/bindings/SystemCommand.h"
#include "PlatformKit/dispatch/Answers.h"

namespace pellory {

class DiagnosticLog;

namespace SystemCommandRunner {

// Main thread; notes what it did in `diagnostics`. Opening the file manager, a quit and a desktop
// switch (which wait for the desktop's answer) go through `launches`, in turn with the launches
// asked before.
// A keystroke the command types (Copy, Close window) that is dropped tells `dropped` why.
void run(SystemCommand command, DiagnosticLog& diagnostics, platform::Answers& launches,
         KeystrokeSender::Dropped dropped = {});

}  // namespace SystemCommandRunner
}  // namespace pellory
