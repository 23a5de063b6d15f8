#pragma once
// Points, sizes and rectangles in points. The program's geometry is the platform layer's: in
// screen space (origin at the primary display's bottom-left, y growing upward) unless said.
#include "PlatformKit/foundation/Geometry.h"

namespace pellory {

using platform::Point;
using platform::Rect;
using platform::Size;

}  // namespace pellory
