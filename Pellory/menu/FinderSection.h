#pragma once
// void appendFinderSection(QMenu& menu, const MenuContext& context, Toast& toast)
//
// "File Manager": a submenu with the file manager tweaks as ticked items (disabled, with the
// reason, where this desktop has no setting for one), and a line saying that changes apply at once.
class QMenu;

namespace pellory {

class Toast;
struct MenuContext;

void appendFinderSection(QMenu& menu, const MenuContext& context, Toast& toast);

}  // namespace pellory
