#pragma once
#include <optional>
#include <string>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/foundation/Geometry.h"

namespace pellory::selection {

// One read of the selection.
struct SelectedText {
    std::string text;  // exactly as the application gave it, not trimmed
    // In accessibility space (origin top-left of the primary screen, y down), unconverted.
    std::optional<platform::Rect> bounds;
    std::optional<std::string> appName;             // the frontmost application when the text was read
    std::optional<platform::ProcessID> appProcess;  // and its process, where the desktop tells it

    friend bool operator==(const SelectedText&, const SelectedText&) = default;
};

}  // namespace pellory::selection
