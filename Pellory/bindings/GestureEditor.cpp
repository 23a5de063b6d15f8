#include "Pellory/bindings/GestureEditor.h"

namespace pellory {

// Placeholder until the editor's rows are built.
GestureEditor::GestureEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent)
    : EditorSheet(isNew, QSize(520, 560), parent), environment_(environment), draft_(mapping) {}

GestureEditor::~GestureEditor() = default;

}  // namespace pellory
