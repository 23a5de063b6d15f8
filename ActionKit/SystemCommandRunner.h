#pragma once
// The system commands a binding can run: most are a keystroke or the opening of a system
// application.
#include "CoreKit/bindings/SystemCommand.h"
#include "PlatformKit/dispatch/Answers.h"

namespace pellory {

class DiagnosticLog;

namespace SystemCommandRunner {

// Main thread; notes what it did in `diagnostics`. Opening the file manager, a quit and a desktop
// switch (which wait for the desktop's answer) go through `launches`, in turn with the launches
// asked before.
void run(SystemCommand command, DiagnosticLog& diagnostics, platform::Answers& launches);

}  // namespace SystemCommandRunner
}  // namespace pellory
