#pragma once
// "Fans": the fan speeds, the chip's temperature and the Fan Speed submenu with the presets.
#include <string>

#include "CoreKit/bindings/FanPreset.h"

class QMenu;

namespace pellory {

class FanController;
class FanMonitor;
struct MenuContext;

void appendFanSection(QMenu& menu, const MenuContext& context);

namespace FanSection {

// The first line: the speeds, or why there are none.
std::string fanLine(const FanMonitor& fans, const FanController& control);
// A preset's item in the submenu, with the speeds it holds the fans at when they are known.
std::string boostMenuEntry(FanPreset preset, const FanMonitor& fans);

}  // namespace FanSection

}  // namespace pellory
