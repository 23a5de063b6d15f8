#include "Pellory/app/FanWiring.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cmath>

#include "ActionKit/ActionRunner.h"
#include "FanKit/FanController.h"
#include "FanKit/FanFormat.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/ui/panels/Toast.h"

namespace pellory {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool askHandBackAnyway() {
    const auto box = handBackAnywayAlert();
    // A tray program has no window in front: bring this one up to ask.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->activateWindow();
    box->exec();
    return box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
}

}  // namespace

std::unique_ptr<QMessageBox> handBackAnywayAlert() {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, qs(FanController::handBackAnywayTitle),
                                             qs(FanController::handBackAnywayTitle), QMessageBox::NoButton);
    box->setInformativeText(qs(FanController::handBackAnywayDetail));
    box->addButton(qs(FanController::handBackAnywayConfirm), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    return box;
}

void wireFans(AppCoordinator& coordinator) {
    if (!coordinator.fanControl()) return;
    std::weak_ptr<AppCoordinator> weak = coordinator.shared_from_this();
    coordinator.actions()->onFans = [weak](FanPreset preset) {
        if (auto self = weak.lock()) self->runFanPreset(preset);
    };
    // Holds nothing: the toast outlives the controller.
    coordinator.fanControl()->onNotice = [toast = &coordinator.toast()](const std::string& title,
                                                                        const std::optional<std::string>& detail) {
        toast->show(title, Toast::Kind::warning, detail);
    };
    coordinator.confirmHandBackAnyway = askHandBackAnyway;
    std::weak_ptr<FanController> control = coordinator.fanControl();
    coordinator.addParticipant({
        .name = "fans",
        .quit =
            [control] {
                if (auto controller = control.lock()) controller->quit();
            },
    });
}

void AppCoordinator::runFanPreset(FanPreset preset) {
    using Kind = FanController::State::Kind;
    if (!fanControl_) return;
    const FanPreset resolvedPreset = resolved(preset, fanControl_->preset(), fanControl_->lastBoost());
    fanControl_->select(preset);
    if (fanControl_->preset() != resolvedPreset) return;
    const auto kind = fanControl_->state().kind;
    if (resolvedPreset == FanPreset::automatic) {
        if (kind == Kind::anotherAppControls || kind == Kind::safeHold)
            toast_.show("Pellory's boost is off", Toast::Kind::done, fanControl_->stateTitle());
        else if (kind == Kind::pelloryHoldsFans)
            toast_.show("Handing the fans back", Toast::Kind::done,
                        "They were left in manual mode by Pellory's helper");
        else
            toast_.show("Fans back to automatic", Toast::Kind::done, "The system decides how fast they turn");
        return;
    }
    if (!fanControl_->canBoost() || fans_->isFanless()) return;
    if (kind != Kind::ready && kind != Kind::starting && kind != Kind::boosting) return;
    toast_.show("Asking for " + std::string(title(resolvedPreset)), Toast::Kind::done, fanStepDetail(resolvedPreset));
}

std::string AppCoordinator::fanStepDetail(FanPreset preset) const {
    const double boost = level(preset).value_or(1.0);
    const auto floors = fans_ ? FanFormat::floors(fans_->fans(), boost) : std::nullopt;
    if (preset == FanPreset::max) return floors ? *floors + " until you choose Auto" : "Until you choose Auto";
    const std::string atLeast =
        floors ? *floors : std::to_string(static_cast<int>(std::lround(boost * 100))) + "% of the way up their range";
    return "At least " + atLeast + ", faster when the chip is hot";
}

bool AppCoordinator::handBackFansAnyway() {
    if (!fanControl_ || !confirmHandBackAnyway || !confirmHandBackAnyway()) return false;
    fanControl_->handBackFansAnyway();
    return true;
}

}  // namespace pellory
