#pragma once
// The tray's menu and label as a top bar draws them (GNOME Shell's, through Pellory's extension):
// the menu's shown entries in order, each naming the action it runs, and the label's icon and text.
#include <QPointer>
#include <map>
#include <string>
#include <vector>

#include "Pellory/menu/MenuBarLabel.h"
#include "PlatformKit/desktop/TopBarItem.h"

class QAction;
class QMenu;

namespace pellory {

// Numbers for the entries of successive menus: an entry keeps its number while one of the same
// kind and label stands at the same place of the menu's tree (in the same submenu, the same
// occurrence of its label), so a choice made in a menu replaced since runs the entry of the same
// name there, or nothing once it is gone.
class TopBarNumbering {
public:
    int number(const std::string& key);
    // Forgets the entries no longer in the menu: one that comes back is numbered anew.
    void keepOnly(const std::vector<std::string>& keys);

private:
    std::map<std::string, int> numbers_;
    int next_ = 1;
};

struct TopBarMenu {
    std::vector<platform::TopBarEntry> entries;
    // The action each entry's number runs; none for separators and submenus.
    std::map<int, QPointer<QAction>> actions;

    // The action the entry of this number runs; null for an entry gone or one that runs none.
    QAction* action(int id) const;
};

// The menu's shown entries, their mnemonic marks taken out. Hidden actions are left out, and so are
// widgets without a title. The shell unfolds a submenu in place, and one inside another only folds
// its parent, so a submenu within a submenu is never sent as one: it is an item that runs its
// chosen action (setTopBarChoice), or else a section of its entries titled with its name.
TopBarMenu topBarMenu(const QMenu& menu, TopBarNumbering& numbering);

// The action the top bar runs when `submenu` stands inside another submenu: one of the submenu's
// own, and none once it is gone from it.
void setTopBarChoice(QMenu& submenu, QAction& action);

// The label as the top bar shows it: the theme's symbolic icon of its style (the usual one where it
// has none), its timer or readout as text, dimmed while shortcuts and gestures are off.
platform::TopBarContent topBarContent(const MenuBarLabelModel& label, const TopBarMenu& menu);

}  // namespace pellory
