#pragma once
// The backends the program runs on here, one for every slot: the system clock, the executable's
// bundle, the system keyboard layouts, standard error, permissions read from the input devices,
// the XDG autostart login item, the Secret Service, the desktop's workspace and logind's sleep,
// wake and power-off. Until the evdev and X11 backends exist, input events, accessibility,
// screens and multitouch are unavailable backends that say so; never a sim.
#include "PlatformKit/Platform.h"

namespace pellory::platform {

Backends systemBackends();

}  // namespace pellory::platform
