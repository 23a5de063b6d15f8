#pragma once
// Other programs' windows on GNOME, through the shell extension: an element's window number is
// the shell's window id, its frame the window's visible frame. Each read or change is one call;
// a change returns once the window took the frame (or the extension gave up waiting for it).
// Trusted while an extension of our version runs; without one every call fails with notTrusted.
#include <memory>

#include "PlatformKit/accessibility/Accessibility.h"

namespace pellory::platform::gnome {

class ShellExtension;

class GnomeAccessibility final : public Accessibility {
public:
    explicit GnomeAccessibility(std::shared_ptr<ShellExtension> extension);

    bool isProcessTrusted() override;
    // The application's most recently used window; noValue when it has none.
    AXResult<AXElement> focusedWindow(const AXElement& application) override;
    AXResult<Point> position(const AXElement& window) override;
    AXResult<Size> size(const AXElement& window) override;
    // One call for both.
    AXResult<Rect> frame(const AXElement& window) override;
    AXResult<void> setPosition(const AXElement& window, Point position) override;
    AXResult<void> setSize(const AXElement& window, Size size) override;
    // One call for both.
    AXResult<void> setFrame(const AXElement& window, Rect frame) override;
    // GNOME has no such mode: attributeUnsupported.
    AXResult<bool> enhancedUserInterface(const AXElement& application) override;
    AXResult<void> setEnhancedUserInterface(const AXElement& application, bool enabled) override;

private:
    std::shared_ptr<ShellExtension> extension_;
};

}  // namespace pellory::platform::gnome
