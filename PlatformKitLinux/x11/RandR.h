#pragma once
// What RandR says of the monitors: its GetMonitors answer as Layout's monitors, and which of its
// notifications mean they may have changed (a monitor plugged in, moved, resized or made primary).
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "PlatformKitLinux/x11/Layout.h"

namespace pellory::platform::x11 {

// The monitors of a GetMonitors answer, in the server's order.
std::vector<Monitor> monitorsOf(const xcb_randr_get_monitors_reply_t& reply);

// The top-left corner of the primary monitor (the first one when none is primary) on the root
// window, from a GetMonitors answer; the root's when there is none (a server before RandR 1.5).
RootPoint primaryOrigin(const xcb_randr_get_monitors_reply_t* reply, const Box& root);

// The notifications to select on the root window for monitorsMayHaveChanged().
constexpr std::uint16_t monitorChangeMask =
    XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;

// Whether `event` is a RandR notification after which the monitors must be read again;
// `firstEvent` is RandR's first event number (0 without RandR: never).
bool monitorsMayHaveChanged(const xcb_generic_event_t& event, std::uint8_t firstEvent);

}  // namespace pellory::platform::x11
