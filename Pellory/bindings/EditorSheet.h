#pragma once
// The frame every binding editor shares: a window-modal sheet of a fixed size holding the
// editor's blocks (grouped form sections and anything else), a divider and the button row,
// "Cancel" (Escape) and the confirm button, "Add" for a new binding or "Save" (Return). A larger
// desktop font makes the sheet as much larger as its texts need, never smaller.
// Nothing reaches the store before the confirm button; Cancel and Escape only close.
#include <QDialog>
#include <QFormLayout>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QGroupBox;
class QPushButton;
class QVBoxLayout;

namespace pellory {

class EditorSheet : public QDialog {
public:
    EditorSheet(bool isNew, QSize size, QWidget* parent);

    bool isNew() const { return isNew_; }

    // The editor's blocks, top to bottom, above the divider.
    QVBoxLayout* content() const { return content_; }
    // A section of the grouped form, appended to the content; an empty header shows none. The
    // sections' labels share one width.
    QFormLayout* addSection(const QString& header = {});

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

    // Runs when the confirm button is pressed while enabled; the sheet closes afterwards.
    std::function<void()> onConfirm;

protected:
    bool event(QEvent* event) override;
    // Deletes the editor's blocks. An editor whose fields are bound to its own members calls it
    // first in its destructor: a field that records ends its recording there and reads its
    // binding one last time, which must still be alive.
    void releaseContent();

private:
    // The fields of every section start at one edge, as in one form.
    void alignLabels();
    // The design size, or more where the desktop's font needs more room.
    void fitContent();

    const bool isNew_;
    const QSize designSize_;
    std::vector<QPointer<QFormLayout>> sections_;
    QVBoxLayout* content_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace pellory
