#pragma once
// Qt's own X11 connection hears what the program's windows need and nothing of the keys and the
// pointer that other programs' windows get. Qt follows the keyboard's modifiers through XKB's
// state notifications and selects the pointer's crossings on the root window, so each shortcut
// pressed elsewhere, and each window moved from under the pointer, would wake Qt's event thread
// and the main thread. While none of the program's windows has the keyboard (no window of ours
// active, no pop-up open), the state notifications are not selected; when one gets it they are
// selected again and Qt is handed the server's current state, so the text and modifiers typed
// there are right whatever was pressed elsewhere. The root window's crossings are never selected:
// Qt reads the pointer's crossings of its own windows through XInput 2.
#include <functional>

namespace pellory::x11 {

// From now on, on Qt's xcb platform; nothing elsewhere. `following`, when given, is told true once
// Qt's keyboard state is the server's again and followed, and false when it stopped following
// (the tests wait on it before typing).
void keepConnectionQuiet(std::function<void(bool following)> following = {});

}  // namespace pellory::x11
