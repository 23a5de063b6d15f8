// The layer-shell protocol's client code from wayland-scanner, compiled as C++ after its header,
// whose declarations give the interface tables their C linkage.
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

// Panels never ask for pop-ups: the pop-up's interface is only named, under a name of ours, so it
// cannot stand in for the one Qt's shell plugin carries.
#define xdg_popup_interface pellory_layer_popup_interface
extern "C" const wl_interface pellory_layer_popup_interface = {"xdg_popup", 6, 0, nullptr, 0, nullptr};

#include "wlr-layer-shell-unstable-v1-protocol.c"
