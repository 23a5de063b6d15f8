#pragma once
// Where the selection bar and the answer panel go, in screen space (origin at the primary
// display's bottom-left, y up). Pure arithmetic over the screens it is given, so it is the same
// on every desktop and in tests.
#include <optional>
#include <vector>

#include "PlatformKit/foundation/Geometry.h"
#include "PlatformKit/screens/Screens.h"

namespace pellory::selection::SelectionPlacement {

// The bar's bottom-left corner: `gap` above the selection's `bounds` (accessibility space, y
// down from the top-left of the first screen) and centred on it, or 16 above `fallback` (the
// pointer) without bounds; kept 4 inside the visible frame of the screen holding that corner,
// and moved below when it would rise above it. `screens` is the system's list, primary first.
platform::Point barOrigin(const std::optional<platform::Rect>& bounds, platform::Size size, platform::Point fallback,
                          const std::vector<platform::ScreenInfo>& screens,
                          const std::optional<platform::ScreenInfo>& mainScreen, double gap = 8);

// The answer panel's bottom-left corner: 12 above `near` (the pointer) and centred on it, kept
// 6 inside the visible frame of the screen holding `near`, and put 12 below the point when it
// would rise above it.
platform::Point answerOrigin(platform::Point near, platform::Size size,
                             const std::vector<platform::ScreenInfo>& screens,
                             const std::optional<platform::ScreenInfo>& mainScreen);

}  // namespace pellory::selection::SelectionPlacement
