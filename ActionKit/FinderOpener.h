#pragma once
// The "open Finder" command: bring the file manager forward when it already shows a window,
// otherwise open a new file manager window at home.
#include "PlatformKit/dispatch/Answers.h"

namespace pellory::FinderOpener {

// Main thread. The windows are read, and the file manager brought forward, on `launches`' queue
// (see AppLauncher), after every launch asked through it before.
void open(platform::Answers& launches);

}  // namespace pellory::FinderOpener
