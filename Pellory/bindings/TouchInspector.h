#pragma once
// A live picture of the trackpad for setting up gestures: where the fingers touch, how many, the
// last gesture the trackpad engine recognised and why the engine did not start. It keeps no
// state of its own: it shows what the coordinator's input engines publish, and asks them for
// contact frames only while it is shown.
#include <QString>
#include <QWidget>

#include "Pellory/app/ViewEnvironment.h"
#include "PlatformKit/dispatch/Signal.h"

class QLabel;

namespace pellory {

class TrackpadCanvas;
struct TouchFrame;

class TouchInspector : public QWidget {
public:
    TouchInspector(const ViewEnvironment& environment, QWidget* parent);
    ~TouchInspector() override;

    // The footer's line: whether the engine reads the trackpad, else how many fingers touch.
    static QString statusText(bool engineRunning, const TouchFrame* frame);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setInspecting(bool inspecting);
    void refresh();

    ViewEnvironment environment_;
    bool inspects_ = false;
    QLabel* lastGesture_;
    TrackpadCanvas* canvas_;
    QLabel* status_;
    QWidget* error_;
    QLabel* errorText_;
    platform::ScopedConnection connection_;
    platform::ScopedConnection frameConnection_;
};

}  // namespace pellory
