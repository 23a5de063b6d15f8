#pragma once
// The menu's sections, one builder each. A builder appends its section's items to the menu and
// nothing around them; the frame adds the separator. A section whose service is not part of this
// program has no builder and is left out of the menu.
#include "CoreKit/settings/MenuBarSection.h"

class QMenu;

namespace pellory {

struct MenuContext;

using MenuSectionBuilder = void (*)(QMenu& menu, const MenuContext& context);

// The builder of the section, or null while the program has no service behind it.
MenuSectionBuilder menuSectionBuilder(MenuBarSection section);

// The master switch: its items stand directly in the menu, under no header.
void appendMasterToggle(QMenu& menu, const MenuContext& context);
// "Window Snapping": the switch, its status line and the snap submenu.
void appendWindowSnappingSection(QMenu& menu, const MenuContext& context);

}  // namespace pellory
