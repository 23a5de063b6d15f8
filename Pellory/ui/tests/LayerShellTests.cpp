// Where a layer panel is anchored, on which output and how far from its edges, and that nothing changes
// for a window where no layer shell is offered (here Qt's offscreen platform).
#include <gtest/gtest.h>

#include <QWidget>

#include "Pellory/wayland/LayerShell.h"

namespace pellory {
namespace {

using Placement = LayerShell::Placement;

TEST(LayerShell, AnchorsAFrameToTheNearerEdgesAtItsDistanceFromThem) {
    const QRect output(0, 0, 1600, 1000);
    const QRect second(1600, 0, 1280, 800);
    struct Case {
        const char* what;
        QRect frame;
        QRect output;
        Placement placement;
    };
    const Case cases[] = {
        {"a toast at the top right",
         QRect(1392, 8, 200, 50),
         output,
         {.anchor = LayerShell::top | LayerShell::right, .marginTop = 8, .marginRight = 8}},
        {"a note under a tray at the bottom left",
         QRect(20, 642, 300, 350),
         output,
         {.anchor = LayerShell::bottom | LayerShell::left, .marginBottom = 8, .marginLeft = 20}},
        {"a preview of the left half", QRect(0, 0, 800, 1000), output, {.anchor = LayerShell::top | LayerShell::left}},
        {"a bar on the second output, by its own edges",
         QRect(2700, 700, 150, 40),
         second,
         {.anchor = LayerShell::bottom | LayerShell::right, .marginRight = 30, .marginBottom = 60}},
        {"a frame partly off the output keeps its overhang",
         QRect(-10, 990, 100, 30),
         output,
         {.anchor = LayerShell::bottom | LayerShell::left, .marginBottom = -20, .marginLeft = -10}},
    };
    for (const auto& [what, frame, screen, placement] : cases) {
        for (bool overBars : {true, false}) {
            Placement expected = placement;
            expected.overBars = overBars;
            // On the output it was measured from, which the compositor is told.
            expected.output = screen;
            EXPECT_EQ(LayerShell::at(frame, screen, overBars), expected) << what;
        }
    }
}

TEST(LayerShell, OffWaylandAWindowStaysAnOrdinaryWindow) {
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    EXPECT_FALSE(LayerShell::available());
    EXPECT_FALSE(LayerShell::adopt(window, "pellory-toast", LayerShell::Keyboard::none));
    EXPECT_FALSE(LayerShell::isAdopted(window));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::BypassWindowManagerHint));
    // Placing a window that is no layer panel changes nothing.
    window.move(40, 50);
    LayerShell::place(window, LayerShell::at(QRect(0, 0, 10, 10), QRect(0, 0, 100, 100), true));
    EXPECT_EQ(window.pos(), QPoint(40, 50));
}

}  // namespace
}  // namespace pellory
