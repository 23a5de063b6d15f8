#pragma once
// The program's selection panels and the pointer, for the coordinator's selection controller.
#include <memory>

#include "Pellory/selection/SelectionPanels.h"

namespace pellory::selection {

std::unique_ptr<SelectionBarPanel> makeSelectionBarWindow();
std::unique_ptr<SelectionAnswerPanel> makeSelectionResultWindow();
// The pointer in screen space (origin at the primary display's bottom-left, y up).
platform::Point pointerLocation();

}  // namespace pellory::selection
