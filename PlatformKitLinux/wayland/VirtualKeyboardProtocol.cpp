// The virtual-keyboard protocol's client code from wayland-scanner, compiled as C++ after its
// header, whose declarations give the interface tables their C linkage.
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "virtual-keyboard-unstable-v1-protocol.c"
