#pragma once
// The note: saved before the computer sleeps or powers off and when the program quits; a failed
// save shown as a warning; the action runner's show-note; and a mouse gesture that runs any
// other action closes the note's panel under the tray icon first, as a click elsewhere would.

namespace pellory {

class AppCoordinator;

void wireNotepad(AppCoordinator& coordinator);

}  // namespace pellory
