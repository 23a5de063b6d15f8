#pragma once
// Other programs' windows on an X11 desktop, through the window manager's EWMH interface. An
// element's window number is the X window of the program's own (client) window; its frame
// includes the window manager's decorations (_NET_FRAME_EXTENTS). Moves and resizes go to the
// window manager as _NET_MOVERESIZE_WINDOW requests (configure requests when it does not handle
// them, or when none runs), after taking a maximised or full-screen window out of that state;
// each call returns once the window is where it was asked, or once the window manager's answer to
// that request put it elsewhere (kept within the screen or its size hints); a late answer to an
// earlier request, restating where the window is, does not end it. Each request waited for (leaving
// the state, the move) has at most the element's messaging time-out, and a window manager that
// does not answer in that time gives cannotComplete.
// X11 asks no permission for this.
// Inside a KeptAnswersOnly scope (the thread that read a shortcut's key), a move whose window,
// frame, decorations and screens are all kept is sent at once and not waited for; the window
// manager's answer is followed on the connection's event thread, and the next change waits for it
// first. Anything that would need the server, or a window in a maximised or full-screen state,
// is missed there and done again where waiting is allowed.
// Windows read or moved here, and their frames, are watched (Desktop::watch), so the next command
// for them is reckoned from what the server already said, and a frame change is one request.
#include <memory>

#include "PlatformKit/accessibility/Accessibility.h"

namespace pellory::platform::x11 {

class Desktop;

class X11Accessibility final : public Accessibility {
public:
    explicit X11Accessibility(std::shared_ptr<Desktop> desktop);

    // Trusted while the X server is there.
    bool isProcessTrusted() override;
    // The active window when the application owns it, else its topmost window that is not
    // minimised; cannotComplete when no window manager says which window is active.
    AXResult<AXElement> focusedWindow(const AXElement& application) override;
    AXResult<Point> position(const AXElement& window) override;
    AXResult<Size> size(const AXElement& window) override;
    AXResult<void> setPosition(const AXElement& window, Point position) override;
    AXResult<void> setSize(const AXElement& window, Size size) override;
    // One request for both.
    AXResult<void> setFrame(const AXElement& window, Rect frame) override;
    // X11 has no such mode: attributeUnsupported.
    AXResult<bool> enhancedUserInterface(const AXElement& application) override;
    AXResult<void> setEnhancedUserInterface(const AXElement& application, bool enabled) override;
    void awaitSentChanges(Duration timeout) override;

private:
    struct Change;
    struct Sent;
    AXResult<void> change(const AXElement& window, const Change& change);

    std::shared_ptr<Desktop> desktop_;
    std::shared_ptr<Sent> sent_;
};

}  // namespace pellory::platform::x11
