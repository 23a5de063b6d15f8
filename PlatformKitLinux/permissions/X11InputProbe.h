#pragma once
// What the X server behind the shared connection offers the input engines, for LinuxPermissions.
#include <memory>

#include "PlatformKitLinux/permissions/LinuxPermissions.h"

namespace pellory::platform {

namespace x11 {
class Connection;
}

// Asks the server once which extensions it has (XInput 2.2, as the event backend uses it, and
// XTEST); after that only whether the connection still stands. Any thread.
LinuxPermissions::X11Probe x11InputProbe(std::shared_ptr<x11::Connection> connection);

}  // namespace pellory::platform
