#pragma once
// The monitors of an X11 desktop: RandR 1.5 monitors (the root window as one when the server has
// none), each with the part the window manager's work area leaves to windows — the desktop's
// per-monitor work areas where it publishes them, else _NET_WORKAREA cut to the monitor.
#include <memory>

#include "PlatformKit/screens/Screens.h"

namespace pellory::platform::x11 {

class Desktop;

class X11Screens final : public Screens {
public:
    explicit X11Screens(std::shared_ptr<Desktop> desktop);
    // Empty when the X server does not answer.
    std::vector<ScreenInfo> screens() override;
    // The monitor holding most of the active window; the primary one when no window is active.
    std::optional<ScreenInfo> mainScreen() override;

private:
    std::shared_ptr<Desktop> desktop_;
};

}  // namespace pellory::platform::x11
