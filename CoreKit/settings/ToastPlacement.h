#pragma once
// Where a small panel beside the tray icon goes: the confirmation toast and the note panel. It
// opens on the side of the screen the tray's panel is on, next to the icon.
#include <optional>

#include "CoreKit/foundation/Geometry.h"

namespace pellory::ToastPlacement {

// Between the visible frame's edge on the tray's side (just off its panel) and the panel.
inline constexpr double gap = 8;
// Least distance between the panel and the visible frame's other edges.
inline constexpr double margin = 8;

enum class Edge { top, bottom, left, right };

// The screen edge the tray is on: the one nearest the icon's frame when there is one, else the
// one where the work area leaves the most room for a panel; the top when nothing tells.
Edge trayEdge(std::optional<Rect> anchor, Rect visibleFrame, Rect screenFrame);

// The panel's lower-left corner (screen space, y up): off the tray's edge of the visible frame,
// centred on the icon along that edge when there is one, otherwise at the end where trays sit
// (the right of a horizontal panel, the bottom of a vertical one); always inside the visible
// frame, the left and bottom edges first.
Point origin(Size size, std::optional<Rect> anchor, Rect visibleFrame, Rect screenFrame);

}  // namespace pellory::ToastPlacement
