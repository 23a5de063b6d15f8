#pragma once
// The button with which the user records a key combination for a binding: it shows the
// combination, reads "Press keys…" while recording, and says in orange why a combination was
// refused. The recorder judges the keys; the field only shows its state and writes what it
// captures into the binding.
#include <QWidget>
#include <memory>
#include <optional>

#include "CoreKit/bindings/HotkeySpec.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/controls/Binding.h"

class QPushButton;
class QLabel;

namespace pellory {

class HotkeyRecorderField : public QWidget {
public:
    // What the field shows for one state of the binding and the recorder.
    struct Content {
        QString buttonTitle;
        bool isTitleSecondary = false;
        std::optional<QString> message;  // why the last combination was refused
        bool showsClear = false;

        friend bool operator==(const Content&, const Content&) = default;
    };
    static Content content(const std::optional<HotkeySpec>& spec, bool isRecording, HotkeyValidation validation);

    // Its recorder counts in `recording` (the shell's), which outlives the field.
    HotkeyRecorderField(Binding<std::optional<HotkeySpec>> spec, HotkeyPurpose purpose, HotkeyRecording& recording,
                        QWidget* parent = nullptr);
    ~HotkeyRecorderField() override;

    const HotkeyRecorder& recorder() const { return *recorder_; }

    // Redraws from the binding and the recorder; the owner calls it after changing the binding.
    void refresh();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void toggleRecording();
    void clearSpec();
    void updateKeyboardGrab();

    Binding<std::optional<HotkeySpec>> spec_;
    std::unique_ptr<HotkeyRecorder> recorder_;
    platform::ScopedConnection recorderChanged_;
    QPushButton* button_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace pellory
