#pragma once
// Where a small panel under the menu-bar icon goes: the confirmation toast and the note panel.
#include <optional>

#include "CoreKit/foundation/Geometry.h"

namespace pellory::ToastPlacement {

// Between the visible frame's top (just under the menu bar) and the panel's top.
inline constexpr double gap = 8;
// Least distance between the panel and the visible frame's left or right edge.
inline constexpr double margin = 8;

// The panel's lower-left corner: centred under the icon's frame when there is one, otherwise
// against the right edge; always kept inside the visible frame horizontally, left edge first.
Point origin(Size size, std::optional<Rect> anchor, Rect visibleFrame);

}  // namespace pellory::ToastPlacement
