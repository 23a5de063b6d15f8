#include "Pellory/menu/PomodoroSection.h"

#include <QMenu>
#include <string>

#include "Pellory/menu/MenuContent.h"
#include "Pellory/ui/panels/Toast.h"
#include "PomodoroKit/PomodoroController.h"

namespace pellory {

void appendPomodoroSection(QMenu& menu, const MenuContext&, const std::shared_ptr<PomodoroController>& pomodoro,
                           Toast& toast) {
    MenuRows::addHeader(menu, "Pomodoro");
    std::weak_ptr<PomodoroController> weak = pomodoro;
    if (pomodoro->isRunning()) {
        MenuRows::addText(menu, displayName(pomodoro->phase()) + " \u2014 " + pomodoro->displayString());
        MenuRows::addItem(menu, "Stop", [weak, &toast] {
            auto self = weak.lock();
            if (!self) return;
            self->stop();
            toast.show("Pomodoro stopped", Toast::Kind::done);
        });
        return;
    }
    QMenu* start = MenuRows::addSubmenu(menu, "Start");
    start->menuAction()->setObjectName(QStringLiteral("pomodoroStart"));
    for (PomodoroLength length : allPomodoroLengths)
        MenuRows::addItem(*start, displayName(length), [weak, minutes = rawValue(length)] {
            if (auto self = weak.lock()) self->startFocus(minutes);
        });
    start->addSeparator();
    MenuRows::addItem(*start, "Indefinitely", [weak] {
        if (auto self = weak.lock()) self->startIndefiniteFocus();
    });
}

}  // namespace pellory
