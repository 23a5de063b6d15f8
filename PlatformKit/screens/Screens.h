#pragma once
// The displays and their geometry, in screen space: origin at the primary display's
// bottom-left, y up, in points.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/foundation/Geometry.h"

namespace pellory::platform {

struct ScreenInfo {
    std::uint32_t id = 0;
    Rect frame;
    Rect visibleFrame;  // the frame minus the desktop's panels (top bar, dock, taskbar)

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// Where the desktop's shell keeps one of the program's panel windows (a toast, a bar): on
// `output`, by the edges `anchor` names, at the margins (pixels, y down) from that display's
// edges, or from the room its bars leave unless `overBars`.
struct PanelPlacement {
    enum Edge : unsigned { top = 1, bottom = 2, left = 4, right = 8 };
    // A display by its frame in the desktop's pixels (y down from the top left of the layout).
    struct Output {
        int x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Output&, const Output&) = default;
    };
    unsigned anchor = top | left;
    int marginTop = 0, marginRight = 0, marginBottom = 0, marginLeft = 0;
    bool overBars = true;
    bool keyboard = false;  // it keeps the keyboard the user gives it by a click; others never take it
    // The display it stands on; an empty one (or one no display has) stands for the primary.
    Output output;
    friend bool operator==(const PanelPlacement&, const PanelPlacement&) = default;
};

class Screens {
public:
    virtual ~Screens() = default;
    // Every display, the primary display first; empty when none is connected.
    virtual std::vector<ScreenInfo> screens() = 0;
    // The display of the window that has keyboard focus; nothing when there is no display.
    virtual std::optional<ScreenInfo> mainScreen() = 0;

    // Whether the desktop's shell places the program's panels on its asking (GNOME, through
    // Pellory's extension), which the compositor does not let a window do for itself.
    virtual bool placesPanels() const { return false; }
    // Asks the shell to keep the program's window titled `title` as `placement` says, from its
    // next show on, and never to let it keep the focus it takes on showing. Never waits.
    virtual void placePanel(const std::string& title, const PanelPlacement& placement) {
        static_cast<void>(title);
        static_cast<void>(placement);
    }

    // Where the pointer is, in screen space, as the compositor tells it: a Wayland client learns
    // it only over its own windows. Called on the main thread; `answer` runs once on it, later, or
    // at once with nothing where the desktop cannot say (the program's own reading then stands,
    // as on X11). Never waits.
    virtual void locatePointer(std::function<void(std::optional<Point>)> answer);
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<Screens> screens();
void installScreens(std::shared_ptr<Screens> screens);

}  // namespace pellory::platform
