#include "Pellory/bindings/TouchInspector.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/bindings/TrackpadCanvas.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "gestures/TouchFrame.h"

namespace pellory {

namespace {

InputEngines& inspectedEngines(const ViewEnvironment& environment) { return *environment.coordinator->inputEngines(); }

}  // namespace

QString TouchInspector::statusText(bool engineRunning, const TouchFrame* frame) {
    // Not "not connected": a trackpad may be there that this system cannot read.
    if (!engineRunning) return QStringLiteral("Trackpad not available.");
    if (frame) {
        const auto touching = frame->activeCount();
        if (touching >= 1)
            return QString::number(touching) + QStringLiteral(" finger") +
                   (touching == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" down");
    }
    return QStringLiteral("Touch the trackpad to see your fingers here.");
}

TouchInspector::TouchInspector(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName("touch-inspector");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Touch Inspector"), this);
    title->setObjectName("title");
    TextStyle::apply(title, TextStyle::Style::headline);
    header->addWidget(title);
    header->addStretch(1);
    lastGesture_ = new QLabel(this);
    lastGesture_->setObjectName("last-gesture");
    lastGesture_->setTextFormat(Qt::PlainText);
    TextStyle::apply(lastGesture_, TextStyle::Style::callout);
    QFont mono = lastGesture_->font();
    mono.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    mono.setStyleHint(QFont::Monospace);
    lastGesture_->setFont(mono);
    // The tint by role, so that it follows a change of appearance.
    lastGesture_->setForegroundRole(QPalette::Highlight);
    header->addWidget(lastGesture_);
    stack->addLayout(header);

    canvas_ = new TrackpadCanvas(this);
    stack->addWidget(canvas_);

    auto* footer = new QHBoxLayout();
    status_ = Form::label({}, TextStyle::Style::caption, true, this);
    status_->setObjectName("status");
    status_->setWordWrap(false);
    footer->setSpacing(12);
    footer->addWidget(status_, 0, Qt::AlignTop);
    const auto error = Form::warning({}, TextStyle::Style::caption, this);
    error_ = error.box;
    error_->setObjectName("gesture-error");
    errorText_ = error.line;
    errorText_->setObjectName("gesture-error-text");
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    footer->addWidget(error_, 1);
    stack->addLayout(footer);

    connection_ = inspectedEngines(environment_).changed.connect([this] { refresh(); });
    frameConnection_ = inspectedEngines(environment_).frameChanged.connect([this] { refresh(); });
    refresh();
}

TouchInspector::~TouchInspector() {
    // Destroyed while shown: the feed would run on for nobody.
    if (inspects_) inspectedEngines(environment_).setInspecting(false);
}

void TouchInspector::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) setInspecting(true);
}

void TouchInspector::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) setInspecting(false);
}

void TouchInspector::setInspecting(bool inspecting) {
    inspects_ = inspecting;
    inspectedEngines(environment_).setInspecting(inspecting);
}

void TouchInspector::refresh() {
    const InputEngines& engines = inspectedEngines(environment_);
    const auto& gesture = engines.lastGesture();
    lastGesture_->setVisible(gesture.has_value());
    if (gesture) lastGesture_->setText(QString::fromStdString(gesture->displayString()));

    canvas_->setFrame(engines.latestFrame());
    // The engine's running state is read at each redraw; it announces no change of its own.
    status_->setText(statusText(engines.isGestureEngineRunning(), engines.latestFrame().get()));

    const auto& reason = engines.gestureError();
    error_->setVisible(reason.has_value());
    // Whole: a permission's reason ends in the command that mends it, which the user copies.
    if (reason) errorText_->setText(QString::fromStdString(*reason));
}

}  // namespace pellory
