#pragma once
// The sheet in which the user creates or edits one keyboard-shortcut binding.
#include "CoreKit/bindings/Mapping.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/bindings/EditorSheet.h"

namespace pellory {

class MappingEditor : public EditorSheet {
public:
    // Edits a private copy of `mapping`; the store in `environment` sees it only on confirm.
    MappingEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent);
    ~MappingEditor() override;

    const Mapping& draft() const { return draft_; }

private:
    ViewEnvironment environment_;
    Mapping draft_;
};

}  // namespace pellory
