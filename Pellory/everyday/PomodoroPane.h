#pragma once
// The Pomodoro tab: the focus timer on a dial with its phase and count, its four commands, and
// the live configuration (lengths and switches), which lasts until the program quits. Main
// thread only.
#include <QString>
#include <QWidget>
#include <memory>

#include "Pellory/ui/style/PiecesByTurn.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PomodoroKit/PomodoroController.h"

class QCheckBox;
class QVariantAnimation;
class QLabel;
class QPushButton;
class QSpinBox;

namespace pellory {

QWidget* makePomodoroPane(std::shared_ptr<PomodoroController> pomodoro, QWidget* parent);

// The ring that shows how much of the phase has passed, with a text in its middle.
class PomodoroDial : public QWidget {
public:
    explicit PomodoroDial(QWidget* parent = nullptr);
    void set(double progress, const QString& label, bool isBreak);

    // The share it moves to; the arc reaches it over half a second.
    double progress() const { return progress_; }
    const QString& label() const { return label_; }
    bool isBreak() const { return isBreak_; }
    // The arc's colour: green for a break, else the accent.
    QColor arcColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 0;
    double drawn_ = 0;
    QVariantAnimation* animation_;
    QString label_;
    bool isBreak_ = false;
};

class PomodoroPane : public QWidget {
public:
    PomodoroPane(std::shared_ptr<PomodoroController> pomodoro, QWidget* parent = nullptr);

    // Every value shown, read afresh from the timer.
    void refresh();

private:
    QWidget* makeTimerSection(QWidget* form);
    QWidget* makeDurationSection(QWidget* form);
    QWidget* makeBehaviourSection(QWidget* form);
    QWidget* made(QWidget* section);

    std::shared_ptr<PomodoroController> pomodoro_;
    PomodoroDial* dial_;
    QLabel* title_;
    QLabel* count_;
    QPushButton* toggle_;
    QPushButton* stop_;
    QPushButton* skip_;
    QPushButton* reset_;
    // The duration's and behaviour's controls are null until their sections' turn.
    QSpinBox* steppers_[4]{};
    QCheckBox* autoAdvance_ = nullptr;
    QCheckBox* keepAwake_ = nullptr;
    platform::ScopedConnection connection_;
    // Last: waiting sections never run once the rest is gone.
    PiecesByTurn sections_;
};

}  // namespace pellory
