// The xdg-output protocol's client code from wayland-scanner, compiled as C++ after its header,
// whose declarations give the interface tables their C linkage.
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-protocol.c"
