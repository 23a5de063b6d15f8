#pragma once
// The screens' geometry taken on the main thread, to travel by value to a window queue.
#include <vector>

#include "CoreKit/foundation/Geometry.h"

namespace pellory {

struct ScreenSnapshot {
    // Visible frames (screen minus the desktop's panels) in screen space, primary display first.
    std::vector<Rect> visibleFrames;
    // The height of the primary display's full frame; 0 with no display.
    double primaryHeight = 0;

    static ScreenSnapshot current();

    friend bool operator==(const ScreenSnapshot&, const ScreenSnapshot&) = default;
};

}  // namespace pellory
