#pragma once
// The sheet in which the user creates or edits one trackpad-gesture binding.
#include "CoreKit/bindings/Mapping.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/bindings/EditorSheet.h"

namespace pellory {

class GestureEditor : public EditorSheet {
public:
    // Edits a private copy of `mapping`; the store in `environment` sees it only on confirm.
    GestureEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent);
    ~GestureEditor() override;

    const Mapping& draft() const { return draft_; }

private:
    ViewEnvironment environment_;
    Mapping draft_;
};

}  // namespace pellory
