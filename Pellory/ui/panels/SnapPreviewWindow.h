#pragma once
// The translucent rectangle that shows where a dragged window will snap. Main thread only.
#include <memory>

#include "CoreKit/foundation/Geometry.h"

class QWidget;

namespace pellory {

class SnapPreviewWindow {
public:
    SnapPreviewWindow();
    ~SnapPreviewWindow();
    // `frame` is in screen space (y up from the primary screen's bottom-left).
    void show(const Rect& frame);
    void hide();

    // The preview's window; null until the first show.
    const QWidget* windowForTesting() const;

private:
    struct Panel;
    std::unique_ptr<Panel> panel_;
};

}  // namespace pellory
