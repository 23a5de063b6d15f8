#pragma once
// What the developer tools' sections share: the group box that redraws from its state, labels in
// the styles the sections use, the confirmation alert, the names of the queues their work runs on,
// and the toast. Main thread only, except where said.
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Pellory/devtools/DevtoolsModels.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/Answers.h"

class QBoxLayout;
class QHBoxLayout;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace pellory {

class Toast;

namespace devtools {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The label of a section's work queue: "com.veskor.pellory.devtools.<name>".
inline std::string queueLabel(std::string_view name) { return "com.veskor.pellory.devtools." + std::string(name); }

void showToast(Toast* toast, const ToastText& text);

// A plain-text label that wraps; secondary draws it in the secondary colour.
QLabel* text(std::string_view line, TextStyle::Style style, bool secondary, QWidget* parent,
             const char* name = nullptr);
// The same in the fixed-width font, selectable.
QLabel* mono(std::string_view line, TextStyle::Style style, bool secondary, QWidget* parent,
             const char* name = nullptr);
// A small spinning indicator.
QProgressBar* spinner(QWidget* parent);
QPushButton* button(std::string_view title, const char* name, QWidget* parent, std::function<void()> action);
// A borderless button.
QPushButton* link(std::string_view title, const char* name, QWidget* parent, std::function<void()> action);
// A line of widgets without margins.
QHBoxLayout* line(QWidget* box, int spacing = -1);
// A titled row: the title on the left, the value on the right.
QWidget* labelled(std::string_view title, QLabel* value, QWidget* parent, const char* name);

// Removes and deletes what a layout holds, nested layouts included; a button in the middle of its
// own click goes on the next turn.
void clear(QBoxLayout* layout);

// An alert on `section` with an action button and Cancel; `dismissed` runs however it closes,
// after `action` when that was chosen.
QMessageBox* confirm(QWidget* section, std::string_view title, std::string_view message, std::string_view actionTitle,
                     bool destructive, std::function<void()> action, std::function<void()> dismissed);

// A section: its header and a column. What changes is drawn into `body_`, a part of the column
// that refresh() empties and fills again from the state; widgets that keep what the user types
// live outside it.
class Section : public QGroupBox {
public:
    Section(std::string_view title, const char* name, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    // Each time the section comes on screen.
    virtual void appeared() {}
    // Draws the changing part again from the state.
    void refresh();
    virtual void build(QVBoxLayout* body) = 0;

    QVBoxLayout* column_;
    QVBoxLayout* body_;
};

}  // namespace devtools
}  // namespace pellory
