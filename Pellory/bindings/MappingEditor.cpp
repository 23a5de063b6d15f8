#include "Pellory/bindings/MappingEditor.h"

namespace pellory {

// Placeholder until the editor's rows are built.
MappingEditor::MappingEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent)
    : EditorSheet(isNew, QSize(520, 560), parent), environment_(environment), draft_(mapping) {}

MappingEditor::~MappingEditor() = default;

}  // namespace pellory
