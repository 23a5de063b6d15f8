#include "PlatformKitLinux/x11/RandR.h"

namespace pellory::platform::x11 {

std::vector<Monitor> monitorsOf(const xcb_randr_get_monitors_reply_t& reply) {
    std::vector<Monitor> monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(&reply); it.rem > 0; xcb_randr_monitor_info_next(&it))
        monitors.push_back(Monitor{it.data->name, it.data->primary != 0,
                                   Box{it.data->x, it.data->y, it.data->width, it.data->height}});
    return monitors;
}

RootPoint primaryOrigin(const xcb_randr_get_monitors_reply_t* reply, const Box& root) {
    const auto primary = orderedMonitors(reply ? monitorsOf(*reply) : std::vector<Monitor>{}, root).front().box;
    return {primary.x, primary.y};
}

bool monitorsMayHaveChanged(const xcb_generic_event_t& event, std::uint8_t firstEvent) {
    if (firstEvent == 0) return false;
    const auto type = event.response_type & 0x7f;
    if (type == firstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY) return true;
    if (type != firstEvent + XCB_RANDR_NOTIFY) return false;
    const auto subCode = reinterpret_cast<const xcb_randr_notify_event_t&>(event).subCode;
    return subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE || subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE;
}

}  // namespace pellory::platform::x11
