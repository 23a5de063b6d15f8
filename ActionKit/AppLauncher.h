#pragma once
// Launching or activating applications, showing files in the file manager and opening URLs.
// Called on the main thread; failures are lines of the "action" log, never results.
#include <string>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/net/URL.h"

namespace pellory::AppLauncher {

// The queue launches run on: one at a time, so programs come forward in the order asked.
inline constexpr const char* queueLabel = "com.veskor.pellory.launches";

// Activates the oldest running instance, else launches the installed application in front. The
// running instances are read, and the application brought forward, on `launches`' queue, after
// every launch asked through it before.
void launchOrActivate(platform::Answers& launches, const std::string& bundleID);
// On a launches queue: what launchOrActivate does there.
void launchOrActivateNow(const std::string& bundleID);
// Shows the item selected in a file manager window; a leading "~" is the home folder.
void reveal(const std::string& path);
// Opens the URL with the application registered for it; whether anything opened it is not
// read.
void open(const platform::URL& url);

}  // namespace pellory::AppLauncher
