// KWin's key state protocol's client code from wayland-scanner, compiled as C++ after its header,
// whose declarations give the interface tables their C linkage.
#include "keystate-client-protocol.h"
#include "keystate-protocol.c"
