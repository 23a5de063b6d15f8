#pragma once
// "Keep Awake": the running session and a way to end it, or the ways to start one.
#include <memory>

#include "Pellory/menu/RunningAppsList.h"

class QMenu;

namespace pellory {

class AwakeController;
class Toast;
struct MenuContext;

void appendKeepAwakeSection(QMenu& menu, const MenuContext& context, const std::shared_ptr<AwakeController>& awake,
                            Toast& toast);

}  // namespace pellory
