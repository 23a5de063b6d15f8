// The xdg-shell client code from wayland-scanner, compiled as C++ after its header, whose
// declarations give the interface tables their C linkage.
#include "xdg-shell-client-protocol.h"
#include "xdg-shell-protocol.c"
