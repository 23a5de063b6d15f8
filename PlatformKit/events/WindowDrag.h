#pragma once
// A window the user moves with the pointer, as the compositor tells it: where a program sees no
// other program's input (Wayland), the compositor's own account of a drag is the only true one.
#include <cstdint>

#include "PlatformKit/foundation/Geometry.h"

namespace pellory::platform {

struct WindowDrag {
    enum class Phase { began, moved, ended };

    Phase phase = Phase::moved;
    // Where the pointer is, measured as an event's location is (from the primary screen's top left).
    Point pointer;
    // The dragged window's program; 0 when the compositor does not say.
    std::int32_t pid = 0;
    // The dragged window itself, as the accessibility backend numbers its windows
    // (AXElement::windowNumber); 0 when the compositor names only the program.
    std::uint64_t window = 0;

    friend bool operator==(const WindowDrag&, const WindowDrag&) = default;
};

}  // namespace pellory::platform
