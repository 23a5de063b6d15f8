#include "Pellory/menu/FinderSection.h"

#include <QAction>
#include <QMenu>

#include "Pellory/menu/MenuContent.h"
#include "Pellory/tweaks/TweakTexts.h"
#include "Pellory/tweaks/TweakToggle.h"
#include "TweakKit/Tweaks.h"

namespace pellory {

void appendFinderSection(QMenu& menu, const MenuContext&, Toast& toast) {
    MenuRows::addHeader(menu, "File Manager");
    QMenu* submenu = MenuRows::addSubmenu(menu, "File Manager");
    submenu->setObjectName(QStringLiteral("finderSubmenu"));
    for (const auto& tweak : Tweaks::all(TweakGroup::finder)) TweakToggle::addMenuItem(*submenu, tweak, toast);
    submenu->addSeparator();
    // The menu closes at once; the toast comes when the restart is over.
    QAction* relaunch =
        MenuRows::addItem(*submenu, "Relaunch " + std::string(displayName(RestartTarget::finder)), [&toast] {
            Tweaks::restart(RestartTarget::finder, [&toast](RelaunchOutcome outcome) {
                const auto confirmation = TweakTexts::forRelaunch(RestartTarget::finder, outcome);
                toast.show(confirmation.message, confirmation.kind, confirmation.detail);
            });
        });
    relaunch->setObjectName(QStringLiteral("relaunchFileManager"));
}

}  // namespace pellory
