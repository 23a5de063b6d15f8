#include "Pellory/fans/FanSection.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include "FanKit/FanController.h"
#include "FanKit/FanFormat.h"
#include "FanKit/FanMonitor.h"
#include "MonitorKit/Formats.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/Form.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

namespace FanSectionModel {

namespace {

using Kind = FanController::State::Kind;

std::optional<std::string> spinningUp(const FanReading& fan, const FanController& control) {
    const bool held = control.isControllingFans() || fan.mode == 1;
    if (!held || !(fan.actual < 1) || !(fan.target >= 1)) return std::nullopt;
    return "Spinning up to " + FanFormat::rpm(fan.target);
}

std::string floorsText(const FanMonitor& fans, double level) {
    const auto floors = FanFormat::floors(fans.fans(), level);
    return floors ? ": " + *floors : "";
}

}  // namespace

std::string stepDetail(FanPreset preset, const FanMonitor& fans) {
    switch (preset) {
    case FanPreset::boost25:
        return "Boost 25% holds each fan at least a quarter of the way up its range" + floorsText(fans, 0.25) +
               ", and faster when the chip is hot.";
    case FanPreset::boost50:
        return "Boost 50% holds each fan at least halfway up its range" + floorsText(fans, 0.5) +
               ", and faster when the chip is hot.";
    case FanPreset::max: return "Max runs every fan at its maximum" + floorsText(fans, 1.0) + ".";
    case FanPreset::automatic:
    case FanPreset::toggleBoost: break;
    }
    return "On Auto, the system decides how fast the fans turn.";
}

std::string stepLabel(FanPreset preset) { return std::string(shortTitle(preset)); }

std::string actionTitle(StateAction action) {
    switch (action) {
    case StateAction::checkAgain: return "Check Again";
    case StateAction::reinstall: return "Reinstall Helper from This Copy";
    case StateAction::allow: return "Allow the Fan Helper";
    case StateAction::switchOnAgain: return "Switch the Fan Helper On Again";
    case StateAction::handBack: return "Hand the Fans Back to the System";
    }
    return {};
}

Model model(const FanMonitor& fans, const FanController& control) {
    Model m;
    m.reading = !fans.hasRead();
    if (m.reading) return m;
    // A machine with no fan controller to read is no fault: it reads as one without fans.
    m.fanless = fans.isFanless() || fans.hasNoFanController();
    if (!fans.hasNoFanController()) m.failure = fans.failure();
    if (!m.failure && !m.fanless) {
        const auto& readings = fans.fans();
        for (const auto& fan : readings)
            m.fans.push_back({readings.size() == 1 ? "Fan" : "Fan " + std::to_string(fan.index + 1),
                              FanFormat::rpm(fan.actual), spinningUp(fan, control).value_or(FanFormat::range(fan)),
                              fan.rangeFraction()});
    }
    if (const auto hottest = fans.hottest()) {
        m.temperature = PowerFormat::celsius(*hottest);
        m.sensorLine = fans.sensorCount() == 1 ? std::string("From the one die sensor that answered")
                                               : "Hottest of " + std::to_string(fans.sensorCount()) + " die sensors";
        m.temperatureStale = fans.thermal() && fans.thermal()->isStale;
    } else if (!m.fanless) {
        // Boost needs the chip's temperature, so its absence is said where there are fans.
        m.temperature = "Unavailable";
    }
    m.footnote = !m.fanless      ? std::string(footnote)
                 : m.temperature ? std::string(fanlessFootnote)
                                 : std::string(sensorlessFootnote);
    if (m.fanless) return m;

    m.fansNow = control.activityTitle(FanFormat::areStopped(fans.fans()));
    m.chosen = control.preset();
    if (control.canBoost() || control.preset() == FanPreset::automatic)
        m.offered.assign(fanPresetChoices.begin(), fanPresetChoices.end());
    else
        m.offered = {FanPreset::automatic, control.preset()};
    m.pickerEnabled = control.canBoost() || control.preset() != FanPreset::automatic;
    m.stepDetail = stepDetail(control.preset(), fans);

    const auto kind = control.state().kind;
    m.helperState = control.stateTitle();
    m.helperProminent = kind == Kind::boosting;
    m.starting = kind == Kind::starting;
    m.explanation = control.explanation();
    if (m.explanation) {
        m.explanationWarns = kind == Kind::unavailable || kind == Kind::needsReinstall || kind == Kind::needsApproval ||
                             kind == Kind::anotherAppControls || kind == Kind::pelloryHoldsFans ||
                             kind == Kind::safeHold;
        switch (kind) {
        case Kind::unavailable:
        case Kind::anotherAppControls: m.stateAction = StateAction::checkAgain; break;
        case Kind::needsReinstall: m.stateAction = StateAction::reinstall; break;
        case Kind::needsApproval:
            m.stateAction = control.state().text.empty() ? StateAction::allow : StateAction::switchOnAgain;
            break;
        case Kind::pelloryHoldsFans: m.stateAction = StateAction::handBack; break;
        default: break;
        }
    }
    m.handBack = control.canHandBackFans() && kind != Kind::pelloryHoldsFans;
    m.handBackAnyway = control.canHandBackAnyway();
    m.notice = control.notice();
    return m;
}

}  // namespace FanSectionModel

namespace {

using namespace FanSectionModel;

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

class FanSectionView final : public QGroupBox {
public:
    FanSectionView(std::shared_ptr<AppCoordinator> coordinator, Toast& toast, QWidget* parent)
        : QGroupBox(parent), coordinator_(std::move(coordinator)), toast_(toast) {
        setTitle(QStringLiteral("Fans"));
        setObjectName(QStringLiteral("fan-section"));
        column_ = new QVBoxLayout(this);
        fansChanged_ = coordinator_->fans()->changed.connect([this] { redraw(); });
        controlChanged_ = coordinator_->fanControl()->changed.connect([this] { redraw(); });
        redraw();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QGroupBox::showEvent(event);
        if (event->spontaneous() || watching_) return;
        watching_ = true;
        coordinator_->fans()->addWatcher();
        coordinator_->fanControl()->refresh();
    }
    void hideEvent(QHideEvent* event) override {
        QGroupBox::hideEvent(event);
        if (event->spontaneous() || !watching_) return;
        watching_ = false;
        coordinator_->fans()->removeWatcher();
    }

private:
    void redraw() {
        auto next = model(*coordinator_->fans(), *coordinator_->fanControl());
        if (drawn_ && next == shown_) return;
        drawn_ = true;
        shown_ = std::move(next);
        while (auto* item = column_->takeAt(0)) {
            // A button may be running its own click: it goes later, but out of the section now.
            if (auto* widget = item->widget()) {
                widget->hide();
                widget->setParent(nullptr);
                widget->deleteLater();
            }
            delete item;
        }
        build();
        // A layout shows widgets added to a visible section only on the next turn of Qt's loop.
        for (int i = 0; i < column_->count(); ++i)
            if (auto* widget = column_->itemAt(i)->widget()) widget->show();
        column_->activate();
    }

    QLabel* text(const std::string& line, bool secondary, const char* name = nullptr) {
        auto* label = Form::label(qs(line), TextStyle::Style::body, secondary, this);
        if (name) label->setObjectName(QString::fromLatin1(name));
        column_->addWidget(label);
        return label;
    }
    QWidget* row(const std::string& title, const std::string& value, const char* name) {
        auto* box = new QWidget(this);
        box->setObjectName(QString::fromLatin1(name));
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(qs(title), box));
        line->addStretch(1);
        auto* shown = new QLabel(qs(value), box);
        shown->setObjectName(QStringLiteral("value"));
        line->addWidget(shown);
        column_->addWidget(box);
        return box;
    }
    QPushButton* button(const std::string& title, const char* name, std::function<void()> action) {
        auto* push = new QPushButton(qs(title), this);
        push->setObjectName(QString::fromLatin1(name));
        connect(push, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        column_->addWidget(push, 0, Qt::AlignLeft);
        return push;
    }

    void build() {
        const Model& m = shown_;
        if (m.reading) {
            text("Reading\u2026", true, "reading");
            return;
        }
        if (m.failure) {
            auto warning = Form::warning(qs(*m.failure), TextStyle::Style::callout, this);
            warning.box->setObjectName(QStringLiteral("failure"));
            column_->addWidget(warning.box);
        } else if (m.fanless) {
            text("No fans were found in the kernel's hardware monitors.", true, "no-fans");
        }
        for (const auto& fan : m.fans) {
            auto* box = row(fan.title, fan.value, "fan-row");
            auto* bar = new QProgressBar(box);
            bar->setRange(0, 1000);
            bar->setValue(static_cast<int>(fan.fraction * 1000));
            bar->setTextVisible(false);
            bar->setMaximumHeight(6);
            column_->addWidget(bar);
            auto* detail = Form::caption(qs(fan.detail), this);
            detail->setObjectName(QStringLiteral("fan-detail"));
            column_->addWidget(detail);
        }
        if (m.temperature) row("Chip temperature", *m.temperature, "temperature");
        if (m.sensorLine) column_->addWidget(Form::caption(qs(*m.sensorLine), this));
        if (m.temperatureStale) {
            auto warning = Form::warning(qs(staleWarning), TextStyle::Style::callout, this);
            warning.box->setObjectName(QStringLiteral("stale"));
            column_->addWidget(warning.box);
        }
        if (!m.fanless && !m.failure) buildBoost(m);
        auto* foot = Form::caption(qs(m.footnote), this);
        foot->setObjectName(QStringLiteral("footnote"));
        column_->addWidget(foot);
    }

    void buildBoost(const Model& m) {
        row("Fans now", m.fansNow, "fans-now");
        auto* picker = new QWidget(this);
        picker->setObjectName(QStringLiteral("fan-speed"));
        auto* line = new QHBoxLayout(picker);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(QStringLiteral("Fan speed"), picker));
        line->addStretch(1);
        auto* group = new QButtonGroup(picker);
        std::weak_ptr<FanController> control = coordinator_->fanControl();
        for (const FanPreset preset : m.offered) {
            auto* step = new QPushButton(qs(stepLabel(preset)), picker);
            step->setObjectName(QString::fromUtf8(id(preset).data(), static_cast<qsizetype>(id(preset).size())));
            step->setCheckable(true);
            step->setChecked(preset == m.chosen);
            group->addButton(step);
            line->addWidget(step);
            connect(step, &QPushButton::clicked, picker, [control, preset] {
                if (auto self = control.lock()) self->select(preset);
            });
        }
        picker->setEnabled(m.pickerEnabled);
        column_->addWidget(picker);
        auto* detail = Form::caption(qs(m.stepDetail), this);
        detail->setObjectName(QStringLiteral("step-detail"));
        column_->addWidget(detail);

        auto* state = row("Fan helper", m.helperState, "helper-state");
        if (m.starting) {
            auto* spinner = new QProgressBar(state);
            spinner->setRange(0, 0);
            spinner->setMaximumWidth(40);
            static_cast<QHBoxLayout*>(state->layout())->insertWidget(2, spinner);
        }
        if (!m.helperProminent) state->findChild<QLabel*>(QStringLiteral("value"))->setEnabled(false);
        if (m.explanation) {
            if (m.explanationWarns) {
                auto warning = Form::warning(qs(*m.explanation), TextStyle::Style::callout, this);
                warning.box->setObjectName(QStringLiteral("explanation"));
                column_->addWidget(warning.box);
            } else {
                auto* box = new QWidget(this);
                box->setObjectName(QStringLiteral("explanation"));
                auto* info = new QHBoxLayout(box);
                info->setContentsMargins(0, 0, 0, 0);
                info->setSpacing(6);
                info->addWidget(Form::symbolLabel("info.circle", 14, box), 0, Qt::AlignTop);
                info->addWidget(Form::caption(qs(*m.explanation), box), 1);
                column_->addWidget(box);
            }
        }
        if (m.stateAction) {
            const StateAction action = *m.stateAction;
            button(actionTitle(action), "state-action", [control, action] {
                auto self = control.lock();
                if (!self) return;
                switch (action) {
                case StateAction::checkAgain: self->refresh(); break;
                case StateAction::reinstall: self->reinstallHelper(); break;
                case StateAction::allow:
                case StateAction::switchOnAgain: self->openLoginItems(); break;
                case StateAction::handBack: self->handBackFans(); break;
                }
            });
        }
        if (m.handBack)
            button(actionTitle(StateAction::handBack), "hand-back", [control] {
                if (auto self = control.lock()) self->handBackFans();
            });
        if (m.handBackAnyway) {
            std::weak_ptr<AppCoordinator> coordinator = coordinator_;
            auto* anyway = button(
                std::string(FanController::handBackAnywayAction), "hand-back-anyway", [coordinator, toast = &toast_] {
                    auto self = coordinator.lock();
                    if (!self || !self->handBackFansAnyway()) return;
                    toast->show("Handing the fans back", Toast::Kind::done, "Pellory has no record of setting them");
                });
            anyway->setFlat(true);
        }
        if (m.notice) column_->addWidget(Form::caption(qs(*m.notice), this));
    }

    std::shared_ptr<AppCoordinator> coordinator_;
    Toast& toast_;
    QVBoxLayout* column_ = nullptr;
    Model shown_;
    bool drawn_ = false;
    bool watching_ = false;
    platform::ScopedConnection fansChanged_;
    platform::ScopedConnection controlChanged_;
};

}  // namespace

QWidget* makeFanSection(const std::shared_ptr<AppCoordinator>& coordinator, Toast& toast, QWidget* parent) {
    if (!coordinator || !coordinator->fans() || !coordinator->fanControl()) return nullptr;
    return new FanSectionView(coordinator, toast, parent);
}

}  // namespace pellory
