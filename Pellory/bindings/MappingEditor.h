#pragma once
// The sheet in which the user creates or edits one keyboard-shortcut binding: its optional name,
// its key combination and its action. The combination is edited apart from the draft and joins
// it only on confirm; another enabled binding on the same combination is named in a warning
// that never blocks.
#include <optional>

#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/bindings/EditorSheet.h"
#include "PlatformKit/dispatch/Signal.h"

class QLabel;
class QLineEdit;

namespace pellory {

class ActionEditor;
class HotkeyRecorderField;

class MappingEditor : public EditorSheet {
public:
    static constexpr QSize sheetSize{480, 340};

    // Edits a private copy of `mapping`; the store in `environment` sees it only on confirm.
    MappingEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent);
    ~MappingEditor() override;

    const Mapping& draft() const { return draft_; }
    const std::optional<HotkeySpec>& hotkey() const { return hotkey_; }
    // The first other enabled binding on the combination under edit, in list order.
    std::optional<Mapping> conflictingMapping() const;

    // Writes the combination into the draft and adds or updates it; does nothing without a
    // combination a shortcut may use.
    void save();

private:
    void refresh();

    ViewEnvironment environment_;
    Mapping draft_;
    std::optional<HotkeySpec> hotkey_;
    QLineEdit* name_ = nullptr;
    HotkeyRecorderField* field_ = nullptr;
    QWidget* warning_ = nullptr;
    QLabel* warningLine_ = nullptr;
    ActionEditor* action_ = nullptr;
    platform::ScopedConnection storeChanged_;
};

}  // namespace pellory
