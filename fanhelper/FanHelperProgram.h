#pragma once
// The fan helper as a program, whatever its fans: runs the service on the calling thread until it
// exits or a quit signal arrives, handing the fans back on the way out, and prints each line it
// logs (flushed, so whoever started it can wait for them). A watchdog ends it, handing the fans
// back, when its main thread stalls while it holds them. Started by systemd on demand, it serves on
// the socket systemd handed it; started by hand, on one of its own.
#include <functional>

#include "fanhelper/FanHelperService.h"

namespace pellory {

// Prints one line of the helper's output.
void sayFanHelperLine(const std::string& line);

// The exit status: 0 after a normal end, 71 when the service could not start (the reason printed),
// 70 when the watchdog ended a stalled helper. `watchdogHandBack` is how the watchdog hands the
// fans back from its own thread; none leaves them to the next start.
int runFanHelper(FanHelperService::Options options, std::function<void()> watchdogHandBack = {});

}  // namespace pellory
