#pragma once
#include "PlatformKit/accessibility/Accessibility.h"

namespace pellory::platform {

// The backend of a system that has no accessibility backend yet: the program is not trusted and
// every call fails with `unavailable`, rather than pretending to read or move windows.
class UnavailableAccessibility final : public Accessibility {
public:
    bool isProcessTrusted() override { return false; }
    AXResult<AXElement> focusedWindow(const AXElement&) override { return fail(); }
    AXResult<Point> position(const AXElement&) override { return fail(); }
    AXResult<Size> size(const AXElement&) override { return fail(); }
    AXResult<void> setPosition(const AXElement&, Point) override { return fail(); }
    AXResult<void> setSize(const AXElement&, Size) override { return fail(); }
    AXResult<bool> enhancedUserInterface(const AXElement&) override { return fail(); }
    AXResult<void> setEnhancedUserInterface(const AXElement&, bool) override { return fail(); }

private:
    static std::unexpected<AXError> fail() { return std::unexpected(AXError{AXError::Code::unavailable}); }
};

}  // namespace pellory::platform
