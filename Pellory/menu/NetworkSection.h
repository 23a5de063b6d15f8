#pragma once
// "Network": the switch that starts watching, or what the monitor sees: the counts, the learning
// period, the recent alerts with a way to mute each program, and the busiest programs.
class QMenu;

namespace pellory {

struct MenuContext;

void appendNetworkSection(QMenu& menu, const MenuContext& context);

}  // namespace pellory
