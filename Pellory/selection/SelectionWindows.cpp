#include "Pellory/selection/SelectionWindows.h"

#include <QCursor>

#include "Pellory/selection/FloatingPanel.h"
#include "Pellory/selection/SelectionBarWindow.h"
#include "Pellory/selection/SelectionResultWindow.h"

namespace pellory::selection {

std::unique_ptr<SelectionBarPanel> makeSelectionBarWindow() { return std::make_unique<SelectionBarWindow>(); }

std::unique_ptr<SelectionAnswerPanel> makeSelectionResultWindow() { return std::make_unique<SelectionResultWindow>(); }

platform::Point pointerLocation() { return FloatingPanel::fromQt(QRectF(QCursor::pos(), QSizeF())).origin; }

}  // namespace pellory::selection
