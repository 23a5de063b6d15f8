#pragma once
// The input engines' wiring unit: routes the changed bindings and permissions to the engines and
// registers their lifecycle participant (start; did wake reopens the trackpad stream).
#include <memory>

#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

class AppCoordinator;
class HotkeyEngine;
class HotkeyRecording;

void wireInputEngines(AppCoordinator& coordinator);

// While any recorder of `recording` records, the shortcut tap lets key-downs through to it, so a
// combination that is already bound can be recorded (and reported as a conflict) instead of
// firing. Holds for the life of the connection.
[[nodiscard]] platform::ScopedConnection passKeysWhileRecording(const std::shared_ptr<HotkeyEngine>& hotkeys,
                                                                HotkeyRecording& recording);

}  // namespace pellory
