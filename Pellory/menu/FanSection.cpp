#include "Pellory/menu/FanSection.h"

#include <QAction>
#include <QMenu>

#include "FanKit/FanController.h"
#include "FanKit/FanFormat.h"
#include "FanKit/FanMonitor.h"
#include "MonitorKit/Formats.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/ui/panels/Toast.h"

namespace pellory {

namespace FanSection {

std::string fanLine(const FanMonitor& fans, const FanController& control) {
    if (!fans.hasRead()) return "Speed  reading\u2026";
    if (fans.failure()) return "Speed  unavailable";
    if (fans.isFanless()) return "No fans on this computer";
    if (auto speeds = FanFormat::speeds(fans.fans(), control.isControllingFans())) return "Speed  " + *speeds;
    return "Speed  unavailable";
}

std::string boostMenuEntry(FanPreset preset, const FanMonitor& fans) {
    if (preset == FanPreset::automatic) return std::string(title(preset));
    std::string label(title(preset));
    if (const auto boost = level(preset))
        if (auto floors = FanFormat::floors(fans.fans(), *boost)) label += "  \u00B7  " + *floors;
    return label;
}

}  // namespace FanSection

void appendFanSection(QMenu& menu, const MenuContext& context) {
    const auto& coordinator = context.coordinator;
    if (!coordinator->fans() || !coordinator->fanControl()) return;
    const auto& fans = *coordinator->fans();
    const auto& control = coordinator->fanControl();
    // A machine that shows no fan gets no speed line, and no section at all without a chip reading.
    const bool noFans = fans.hasNoFanController();
    if (noFans && !fans.hottest()) return;
    MenuRows::addHeader(menu, "Fans");
    if (!noFans) MenuRows::addText(menu, FanSection::fanLine(fans, *control));
    if (const auto hottest = fans.hottest()) {
        std::string chip = "Chip  " + PowerFormat::celsius(*hottest);
        if (fans.thermal() && fans.thermal()->isStale) chip += " \u00B7 not updating";
        MenuRows::addText(menu, chip);
    }
    if (fans.isFanless() || noFans) return;

    QMenu* boost =
        MenuRows::addSubmenu(menu, "Fan Speed  " + control->activityTitle(FanFormat::areStopped(fans.fans())));
    boost->menuAction()->setObjectName(QStringLiteral("fanSpeed"));
    std::weak_ptr<AppCoordinator> weak = coordinator;
    for (const FanPreset preset : fanPresetChoices) {
        QAction* item = MenuRows::addToggle(*boost, FanSection::boostMenuEntry(preset, fans),
                                            control->preset() == preset, [weak, preset] {
                                                if (auto self = weak.lock()) self->runFanPreset(preset);
                                            });
        item->setEnabled(preset == FanPreset::automatic || control->canBoost());
    }
    Toast* toast = context.shell ? &context.shell->toast : nullptr;
    std::weak_ptr<FanController> weakControl = control;
    if (control->canHandBackFans()) {
        boost->addSeparator();
        MenuRows::addItem(*boost, "Hand the Fans Back to the System", [weakControl, toast] {
            auto self = weakControl.lock();
            if (!self) return;
            self->handBackFans();
            if (toast)
                toast->show("Handing the fans back", Toast::Kind::done, "The system decides how fast they turn again");
        });
    }
    if (control->canHandBackAnyway()) {
        boost->addSeparator();
        QAction* anyway = MenuRows::addItem(*boost, FanController::handBackAnywayAction, [weak, toast] {
            auto self = weak.lock();
            if (!self || !self->handBackFansAnyway()) return;
            if (toast) toast->show("Handing the fans back", Toast::Kind::done, "Pellory has no record of setting them");
        });
        anyway->setObjectName(QStringLiteral("fanHandBackAnyway"));
    }
    if (control->state().kind == FanController::State::Kind::needsApproval) {
        boost->addSeparator();
        // A helper once switched on that systemd stopped starting has nothing left to allow.
        const char* title =
            control->state().text.empty() ? "Allow the Fan Helper\u2026" : "Switch the Fan Helper On Again\u2026";
        MenuRows::addItem(*boost, title, [weakControl] {
            if (auto self = weakControl.lock()) self->openLoginItems();
        });
    }
}

}  // namespace pellory
