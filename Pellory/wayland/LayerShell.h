#pragma once
// Pellory's panels as layer surfaces where the compositor offers the layer-shell protocol (sway,
// KWin): placed by the output's edges and margins, above every window, outside the window layout
// and without the keyboard. Qt 6.4 has no interface for it, so the panel's window is kept from
// becoming a toplevel (Qt leaves a window with the bypass hint without a role when asked to) and
// its surface is given the layer role here, before Qt draws into it. On GNOME, which has no layer
// shell, the panel stays an ordinary window titled by its name, and Pellory's shell extension
// places it, keeps it above and gives back the focus it takes (platform::Screens::placePanel).
// Main thread only.
#include <QRect>
#include <functional>

class QWidget;

namespace pellory {

class LayerShell {
public:
    // Bits of the edges a panel is anchored to.
    enum Edge : unsigned { top = 1, bottom = 2, left = 4, right = 8 };
    // A panel the user types in takes the keyboard when clicked; every other never takes it.
    enum class Keyboard { none, onDemand };
    // The overlay is above every window and bar; the top layer is above the windows and under
    // the overlay, so what stands there is always below the overlay's panels.
    enum class Layer { overlay, top };

    struct Placement {
        unsigned anchor = top | left;
        int marginTop = 0;
        int marginRight = 0;
        int marginBottom = 0;
        int marginLeft = 0;
        // Margins from the output's own edges, over any bar; otherwise from the room bars leave.
        bool overBars = true;
        // The output it stands on, by its geometry (Qt coordinates); an empty one leaves the choice
        // to the compositor. A shown layer panel named onto another output is made again there.
        QRect output;
        bool operator==(const Placement&) const = default;
    };

    // Before the Qt application: Qt then gives windows with the bypass hint no role of its own.
    static void prepare();
    // Whether the compositor offers the protocol; false off Wayland. Asks nothing of it.
    static bool available();

    // Makes `window` a layer panel before its first show: from then on each show gives its surface
    // the layer role, or, on GNOME, the shell hears its place. False (and nothing changed) where
    // neither is offered.
    static bool adopt(QWidget& window, const char* name, Keyboard keyboard, Layer layer = Layer::overlay);
    static bool isAdopted(const QWidget& window);
    // Where an adopted panel stands; applied at once when on screen, else at its next show.
    static void place(QWidget& window, const Placement& placement);
    // Runs `placed` on the main queue each time the compositor has placed the layer panel after a
    // show; never where the panel is not a layer surface.
    static void whenPlaced(QWidget& window, std::function<void()> placed);

    // `frame` (Qt coordinates) on `output`: anchored to the output's nearer edge on each axis,
    // at the frame's distance from it, on that output.
    static Placement at(const QRect& frame, const QRect& output, bool overBars);
};

}  // namespace pellory
