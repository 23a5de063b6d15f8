#pragma once
// The system commands a binding can run: most are a keystroke or the opening of a system
// application.
#include "CoreKit/bindings/SystemCommand.h"

namespace pellory {

class DiagnosticLog;

namespace SystemCommandRunner {

// Main thread; notes what it did in `diagnostics`.
void run(SystemCommand command, DiagnosticLog& diagnostics);

}  // namespace SystemCommandRunner
}  // namespace pellory
