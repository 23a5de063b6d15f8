// KWin's fake-input protocol's client code from wayland-scanner, compiled as C++ after its header,
// whose declarations give the interface tables their C linkage.
#include "fake-input-client-protocol.h"
#include "fake-input-protocol.c"
