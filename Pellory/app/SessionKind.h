#pragma once
// This session as the per-session texts tell sessions apart (PlatformKit/permissions/SessionTexts):
// the permissions' input route, whether the events backend can type into other apps, and where the
// program's item shows. Main thread only.
#include "PlatformKit/permissions/SessionTexts.h"

namespace pellory {

class AppCoordinator;
class PermissionsMonitor;

// The item's place is left as a tray: what only the permissions tell needs no more.
platform::SessionKind sessionKind(const PermissionsMonitor& permissions);
platform::SessionKind sessionKind(const AppCoordinator& coordinator);

}  // namespace pellory
