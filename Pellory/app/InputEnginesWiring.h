#pragma once
// The input engines' wiring unit: routes the changed bindings and permissions to the engines and
// registers their lifecycle participant (start; did wake reopens the trackpad stream).

namespace pellory {

class AppCoordinator;

void wireInputEngines(AppCoordinator& coordinator);

}  // namespace pellory
