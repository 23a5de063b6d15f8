#pragma once
// The fan helper as a program, whatever its fans: runs the service on the calling thread until it
// exits or a quit signal arrives, handing the fans back on the way out, and prints each line it
// logs (flushed, so whoever started it can wait for them).
#include "fanhelper/FanHelperService.h"

namespace pellory {

// Prints one line of the helper's output.
void sayFanHelperLine(const std::string& line);

// The exit status: 0 after a normal end, 71 when the service could not start (the reason printed).
int runFanHelper(FanHelperService::Options options);

}  // namespace pellory
