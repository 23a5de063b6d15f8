#include "Pellory/selection/SelectionWindows.h"

#include <QCursor>

#include "Pellory/selection/FloatingPanel.h"
#include "Pellory/selection/SelectionBarWindow.h"
#include "Pellory/selection/SelectionResultWindow.h"
#include "Pellory/wayland/PointerCatcher.h"
#include "PlatformKit/screens/Screens.h"

namespace pellory::selection {

std::unique_ptr<SelectionBarPanel> makeSelectionBarWindow() { return std::make_unique<SelectionBarWindow>(); }

std::unique_ptr<SelectionAnswerPanel> makeSelectionResultWindow() { return std::make_unique<SelectionResultWindow>(); }

namespace {

// A point in Qt's desktop coordinates, in screen space.
platform::Point screenPoint(QPoint point) { return FloatingPanel::fromQt(QRectF(point, QSizeF())).origin; }

}  // namespace

platform::Point pointerLocation() { return screenPoint(QCursor::pos()); }

void locatePointer(std::function<void(std::optional<platform::Point>)> answer) {
    platform::screens()->locatePointer([answer = std::move(answer)](std::optional<platform::Point> at) mutable {
        if (at || !LayerShell::available()) return answer(at);
        // A compositor that tells no one where the pointer is (sway) tells a surface of ours where
        // it enters: one over each output, for the few frames that takes.
        PointerCatchers::locateOnce(PointerCatchers::desktopOutputs(), std::chrono::milliseconds(250), std::chrono::seconds(1),
                                    [answer = std::move(answer)](std::optional<PointerCatchers::Entry> entered) {
                                        answer(entered ? std::optional(screenPoint(entered->at)) : std::nullopt);
                                    });
    });
}

}  // namespace pellory::selection
