#pragma once
// The program's selection panels and the pointer, for the coordinator's selection controller.
#include <functional>
#include <memory>
#include <optional>

#include "Pellory/selection/SelectionPanels.h"

namespace pellory::selection {

std::unique_ptr<SelectionBarPanel> makeSelectionBarWindow();
std::unique_ptr<SelectionAnswerPanel> makeSelectionResultWindow();
// The pointer in screen space (origin at the primary display's bottom-left, y up).
// Qt learns it only over the program's own windows on Wayland.
platform::Point pointerLocation();
// The pointer as the compositor tells it, answered on the main queue; nothing where it cannot say.
void locatePointer(std::function<void(std::optional<platform::Point>)> answer);

}  // namespace pellory::selection
