#pragma once
// The displays and their geometry, in screen space: origin at the primary display's
// bottom-left, y up, in points.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "PlatformKit/foundation/Geometry.h"

namespace pellory::platform {

struct ScreenInfo {
    std::uint32_t id = 0;
    Rect frame;
    Rect visibleFrame;  // the frame minus the desktop's panels (top bar, dock, taskbar)

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

class Screens {
public:
    virtual ~Screens() = default;
    // Every display, the primary display first; empty when none is connected.
    virtual std::vector<ScreenInfo> screens() = 0;
    // The display of the window that has keyboard focus; nothing when there is no display.
    virtual std::optional<ScreenInfo> mainScreen() = 0;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<Screens> screens();
void installScreens(std::shared_ptr<Screens> screens);

}  // namespace pellory::platform
