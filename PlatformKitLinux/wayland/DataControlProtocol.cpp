// The data-control protocol's client code from wayland-scanner, compiled as C++ after its
// header, whose declarations give the interface tables their C linkage.
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-protocol.c"
