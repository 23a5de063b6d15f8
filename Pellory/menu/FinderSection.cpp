#include "Pellory/menu/FinderSection.h"

#include <QAction>
#include <QMenu>

#include "Pellory/menu/MenuContent.h"
#include "Pellory/tweaks/TweakToggle.h"
#include "TweakKit/Tweaks.h"

namespace pellory {

void appendFinderSection(QMenu& menu, const MenuContext&, Toast& toast) {
    MenuRows::addHeader(menu, "File Manager");
    QMenu* submenu = MenuRows::addSubmenu(menu, "File Manager");
    submenu->setObjectName(QStringLiteral("finderSubmenu"));
    for (const auto& tweak : Tweaks::all(TweakGroup::finder)) TweakToggle::addMenuItem(*submenu, tweak, toast);
    // The rows show the last reading of KDE's or Xfce's settings; the next opening shows this one.
    readTweakStores();
    submenu->setToolTipsVisible(true);
    submenu->addSeparator();
    // In the place of a relaunch: the file manager takes a change in as it is written.
    QAction* live = submenu->addAction(QStringLiteral("Changes apply at once; nothing needs relaunching"));
    live->setObjectName(QStringLiteral("fileManagerAppliesLive"));
    live->setEnabled(false);
}

}  // namespace pellory
