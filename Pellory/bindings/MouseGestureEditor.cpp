#include "Pellory/bindings/MouseGestureEditor.h"

namespace pellory {

// Placeholder until the editor's rows are built.
MouseGestureEditor::MouseGestureEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment,
                                       QWidget* parent)
    : EditorSheet(isNew, QSize(520, 560), parent), environment_(environment), draft_(mapping) {}

MouseGestureEditor::~MouseGestureEditor() = default;

}  // namespace pellory
