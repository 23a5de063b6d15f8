#include "Pellory/everyday/PomodoroPane.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <array>
#include <string>

#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

namespace {

struct Stepper {
    const char* prefix;
    const char* suffix;
    int minimum;
    int maximum;
    std::int64_t PomodoroConfig::*field;
    const char* name;
};

// The fourth label says "sessions" for every value, one included.
constexpr std::array<Stepper, 4> steppers{
    Stepper{"Focus: ", " min", 1, 120, &PomodoroConfig::focusMinutes, "focus-minutes"},
    Stepper{"Short break: ", " min", 1, 60, &PomodoroConfig::shortBreakMinutes, "short-break-minutes"},
    Stepper{"Long break: ", " min", 1, 60, &PomodoroConfig::longBreakMinutes, "long-break-minutes"},
    Stepper{"Long break every ", " sessions", 1, 12, &PomodoroConfig::sessionsBeforeLongBreak, "long-break-every"},
};

constexpr double ringWidth = 8;

}  // namespace

QWidget* makePomodoroPane(std::shared_ptr<PomodoroController> pomodoro, QWidget* parent) {
    return new PomodoroPane(std::move(pomodoro), parent);
}

PomodoroDial::PomodoroDial(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    setObjectName("pomodoro-dial");
    animation_->setDuration(500);
    animation_->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        update();
    });
}

void PomodoroDial::set(double progress, const QString& label, bool isBreak) {
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress != progress_) {
        progress_ = progress;
        animation_->stop();
        if (isVisible()) {
            animation_->setStartValue(drawn_);
            animation_->setEndValue(progress_);
            animation_->start();
        } else {
            drawn_ = progress_;
        }
    }
    label_ = label;
    isBreak_ = isBreak;
    update();
}

QColor PomodoroDial::arcColor() const { return isBreak_ ? TextStyle::green() : TextStyle::accent(this); }

void PomodoroDial::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height()) - ringWidth;
    const QRectF ring((width() - side) / 2, (height() - side) / 2, side, side);

    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.18f);
    painter.setPen(QPen(track, ringWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);

    if (drawn_ > 0) {
        painter.setPen(QPen(arcColor(), ringWidth, Qt::SolidLine, Qt::RoundCap));
        // Qt's angles run counter-clockwise from three o'clock in sixteenths of a degree; the arc
        // starts at the top and runs clockwise.
        painter.drawArc(ring, 90 * 16, -int(std::lround(drawn_ * 360 * 16)));
    }

    QFont font = TextStyle::font(TextStyle::Style::title2, this->font());
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, label_);
}

// The timer comes with the tab, the duration and behaviour one a turn after, each shown as it
// comes, so no turn of the main loop lays out the whole tab.
PomodoroPane::PomodoroPane(std::shared_ptr<PomodoroController> pomodoro, QWidget* parent)
    : QWidget(parent), pomodoro_(std::move(pomodoro)) {
    setObjectName("pomodoro-pane");
    QVBoxLayout* column = Form::scrollingColumn(this);
    QWidget* form = column->parentWidget();
    column->addStretch(1);
    sections_.addSections(form, column,
                          {[this](QWidget* f) { return makeTimerSection(f); },
                           [this](QWidget* f) { return made(makeDurationSection(f)); },
                           [this](QWidget* f) { return made(makeBehaviourSection(f)); }});

    connection_ = pomodoro_->changed.connect([this] { refresh(); });
    refresh();
}

// A section that comes on a later turn shows the timer as it is by then.
QWidget* PomodoroPane::made(QWidget* section) {
    refresh();
    return section;
}

QWidget* PomodoroPane::makeTimerSection(QWidget* form) {
    auto* timer = Form::section({}, form);
    timer->setObjectName("pomodoro-timer");
    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    top->setContentsMargins(0, 4, 0, 4);
    Form::sectionLayout(timer)->addLayout(top);
    dial_ = new PomodoroDial(timer);
    dial_->setFixedSize(96, 96);
    top->addWidget(dial_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    top->addLayout(texts);
    title_ = Form::label({}, TextStyle::Style::title3, false, timer);
    title_->setObjectName("pomodoro-title");
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    texts->addWidget(title_);
    count_ = Form::caption({}, timer);
    count_->setObjectName("pomodoro-count");
    texts->addWidget(count_);
    auto* buttons = new QHBoxLayout();
    texts->addLayout(buttons);
    auto button = [&](const char* name, void (PomodoroController::*command)()) {
        auto* result = new QPushButton(timer);
        result->setObjectName(name);
        std::weak_ptr<PomodoroController> weak = pomodoro_;
        QObject::connect(result, &QPushButton::clicked, result, [weak, command] {
            if (auto self = weak.lock()) ((*self).*command)();
        });
        buttons->addWidget(result);
        return result;
    };
    toggle_ = button("pomodoro-toggle", &PomodoroController::toggle);
    toggle_->setDefault(true);  // the prominent one
    stop_ = button("pomodoro-stop", &PomodoroController::stop);
    stop_->setText("Stop");
    skip_ = button("pomodoro-skip", &PomodoroController::skip);
    skip_->setText("Skip");
    reset_ = button("pomodoro-reset", &PomodoroController::reset);
    reset_->setText("Reset");
    buttons->addStretch(1);
    top->addStretch(1);

    return timer;
}

QWidget* PomodoroPane::makeDurationSection(QWidget* form) {
    auto* duration = Form::section("Duration", form);
    duration->setObjectName("pomodoro-duration");
    // One column as wide as the widest stepper, so they line up.
    auto* stack = new QWidget(duration);
    auto* stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    Form::sectionLayout(duration)->addWidget(stack, 0, Qt::AlignLeft);
    for (std::size_t index = 0; index < steppers.size(); ++index) {
        const Stepper& stepper = steppers[index];
        auto* box = new QSpinBox(stack);
        box->setObjectName(stepper.name);
        box->setPrefix(stepper.prefix);
        box->setSuffix(stepper.suffix);
        box->setRange(stepper.minimum, stepper.maximum);
        box->setSingleStep(1);
        QObject::connect(box, &QSpinBox::valueChanged, box, [this, field = stepper.field](int value) {
            PomodoroConfig config = pomodoro_->config();
            config.*field = value;
            pomodoro_->setConfig(config);
        });
        stackLayout->addWidget(box);
        steppers_[index] = box;
    }

    return duration;
}

QWidget* PomodoroPane::makeBehaviourSection(QWidget* form) {
    auto* behaviour = Form::section("Behaviour", form);
    behaviour->setObjectName("pomodoro-behaviour");
    auto flag = [&](const char* title, const char* name, bool PomodoroConfig::*field) {
        auto* box = new QCheckBox(title, behaviour);
        box->setObjectName(name);
        QObject::connect(box, &QCheckBox::toggled, box, [this, field](bool on) {
            PomodoroConfig config = pomodoro_->config();
            config.*field = on;
            pomodoro_->setConfig(config);
        });
        Form::sectionLayout(behaviour)->addWidget(box);
        return box;
    };
    autoAdvance_ = flag("Start the next phase automatically", "pomodoro-auto-advance", &PomodoroConfig::autoAdvance);
    keepAwake_ =
        flag("Keep the computer awake while focusing", "pomodoro-keep-awake", &PomodoroConfig::keepAwakeDuringFocus);
    auto* note = Form::caption(
        "Pellory only releases a Keep Awake session it started itself, so switching it on by "
        "hand is never undone for you.",
        behaviour);
    note->setObjectName("pomodoro-keep-awake-note");
    Form::sectionLayout(behaviour)->addWidget(note);
    return behaviour;
}

void PomodoroPane::refresh() {
    const PomodoroController& timer = *pomodoro_;
    dial_->set(timer.progress(), QString::fromStdString(timer.displayString()), isBreak(timer.phase()));
    title_->setText(timer.isIndefinite() ? QStringLiteral("Focus — open-ended")
                                         : QString::fromStdString(displayName(timer.phase())));
    const std::int64_t completed = timer.completedFocusSessions();
    count_->setText(QString::fromStdString(std::to_string(completed) + " focus session" + (completed == 1 ? "" : "s") +
                                           " completed"));
    toggle_->setText(timer.isRunning() ? "Pause" : "Start");
    stop_->setEnabled(timer.isRunning() || timer.isIndefinite());
    skip_->setEnabled(!timer.isIndefinite());

    const PomodoroConfig& config = timer.config();
    for (std::size_t index = 0; index < steppers.size() && steppers_[index]; ++index) {
        const QSignalBlocker quiet(steppers_[index]);
        steppers_[index]->setValue(int(config.*(steppers[index].field)));
    }
    if (!autoAdvance_) return;
    const QSignalBlocker quietAdvance(autoAdvance_);
    autoAdvance_->setChecked(config.autoAdvance);
    const QSignalBlocker quietAwake(keepAwake_);
    keepAwake_->setChecked(config.keepAwakeDuringFocus);
}

}  // namespace pellory
