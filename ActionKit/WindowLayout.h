#pragma once
// The geometry of the window commands, in screen space (origin at the primary display's
// bottom-left, y up), and the conversion to and from accessibility space (origin at its
// top-left, y down).
#include <cstddef>
#include <optional>
#include <vector>

#include "CoreKit/bindings/WindowCommand.h"
#include "CoreKit/foundation/Geometry.h"

namespace pellory::WindowLayout {

// The target frame of a layout command inside a visible frame. Only `center` looks at
// `currentSize`. Nothing for nextDisplay, previousDisplay and restore, which need more than one
// screen.
std::optional<Rect> frame(WindowCommand command, const Rect& visibleFrame, Size currentSize);

// The index of the frame that holds most of `rect`; on a tie the earlier frame. Nothing when no
// frame overlaps it with a positive area.
std::optional<std::size_t> screen(const Rect& containing, const std::vector<Rect>& among);

// The height of the primary display's full frame, read now; 0 with no display.
double primaryDisplayHeight();

// y' = primaryHeight − maxY: the same formula converts either way.
Rect cocoaFrame(const Rect& accessibilityFrame, double primaryHeight);
Rect accessibilityFrame(const Rect& cocoaFrame, double primaryHeight);

}  // namespace pellory::WindowLayout
