#pragma once
// Applies the appearance setting (system, light or dark) to the whole application.
#include "CoreKit/settings/AppAppearance.h"

namespace pellory {
class DiagnosticLog;
}

namespace pellory::AppearanceController {

// Main thread; logs "set to …" only when the appearance changes.
void apply(AppAppearance appearance);
// The same, noting the change in `log` instead of the shared diagnostic log.
void apply(AppAppearance appearance, DiagnosticLog& log);
// The appearance last applied; `system` until something else is.
AppAppearance current();

}  // namespace pellory::AppearanceController
