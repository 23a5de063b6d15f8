#pragma once
// The system commands a binding can run: most are a keystroke or the opening of a system
// application.
#include "CoreKit/bindings/SystemCommand.h"

namespace pellory {

class DiagnosticLog;

namespace SystemCommandRunner {

// Main thread. A null `diagnostics` notes to DiagnosticLog::shared().
void run(SystemCommand command, DiagnosticLog* diagnostics = nullptr);

}  // namespace SystemCommandRunner
}  // namespace pellory
