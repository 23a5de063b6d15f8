#pragma once
// void appendFinderSection(QMenu& menu, const MenuContext& context, Toast& toast)
//
// "File Manager": a submenu with the file manager tweaks as ticked items and the command that
// relaunches the file manager.
class QMenu;

namespace pellory {

class Toast;
struct MenuContext;

void appendFinderSection(QMenu& menu, const MenuContext& context, Toast& toast);

}  // namespace pellory
