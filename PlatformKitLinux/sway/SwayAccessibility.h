#pragma once
// Other programs' windows on a compositor that speaks the sway IPC. An element's window number
// is the view's container id. Which window a program has in front comes from the desktop's
// model, and so does its place while the model knows it (read from the tree, and nothing heard
// since that could lay windows out again); else the tree is read. After a move of ours the tree is
// read on the desktop's queue, so the next press finds the frame known. A move or resize is one command that makes the
// window floating (a tiled window leaves the tiling for the place asked) and puts it there; the compositor has done it
// when it answers. Frames include the title bar.
// Inside a KeptAnswersOnly scope (the thread that read a shortcut's binding event), a move whose
// window and frame the model keeps is sent at once on the desktop's events connection and not
// waited for: that connection's thread takes the answer, and the next move waits for it first.
// A frame the model does not know, or a move still unanswered, is missed there and done again
// where waiting is allowed.
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKitLinux/x11/Layout.h"

namespace pellory::platform::sway {

class SwayDesktop;

class SwayAccessibility final : public Accessibility {
public:
    explicit SwayAccessibility(std::shared_ptr<SwayDesktop> desktop);

    // Trusted while the compositor is there.
    bool isProcessTrusted() override;
    // The focused view when the program owns it, else its most recently focused one.
    AXResult<AXElement> focusedWindow(const AXElement& application) override;
    AXResult<Point> position(const AXElement& window) override;
    AXResult<Size> size(const AXElement& window) override;
    AXResult<void> setPosition(const AXElement& window, Point position) override;
    AXResult<void> setSize(const AXElement& window, Size size) override;
    // From the model when it knows the frame, else one reading of the tree for both.
    AXResult<Rect> frame(const AXElement& window) override;
    AXResult<void> setFrame(const AXElement& window, Rect frame) override;
    // No such mode here: attributeUnsupported.
    AXResult<bool> enhancedUserInterface(const AXElement& application) override;
    AXResult<void> setEnhancedUserInterface(const AXElement& application, bool enabled) override;
    void awaitSentChanges(Duration timeout) override;

private:
    struct Sent;

    AXResult<x11::Box> frameOf(const AXElement& window);
    AXResult<void> place(const AXElement& window, std::optional<Point> position, std::optional<Size> size);
    AXResult<void> placeWithoutWaiting(const std::string& commands);

    std::shared_ptr<SwayDesktop> desktop_;
    std::shared_ptr<Sent> sent_;
};

}  // namespace pellory::platform::sway
