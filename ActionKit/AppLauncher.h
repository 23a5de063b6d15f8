#pragma once
// Launching or activating applications, showing files in the file manager and opening URLs.
// Called on the main thread; failures are lines of the "action" log, never results.
#include <string>

#include "PlatformKit/net/URL.h"

namespace pellory::AppLauncher {

// Activates the oldest running instance, else launches the installed application in front. The
// running instances are read on a worker; what follows happens on the main thread.
void launchOrActivate(const std::string& bundleID);
// Shows the item selected in a file manager window; a leading "~" is the home folder.
void reveal(const std::string& path);
// Opens the URL with the application registered for it; whether anything opened it is not
// read.
void open(const platform::URL& url);

}  // namespace pellory::AppLauncher
