#pragma once
// Shuts booted simulators down before the computer powers off. Linux has no simulator tool, so on
// this system the tool is never found and nothing runs; the program still calls it at power-off so
// that a simulator tool on the search path would be served.
#include "PlatformKit/dispatch/Clock.h"
#include "devtools/Notes.h"

#include <string>
#include <vector>

namespace pellory::SimulatorShutdown {

// True when the shutdown command was started. Lists the booted simulators first (one second at
// most) and runs nothing when none is booted.
bool shutDownSimulators(const std::vector<std::string>& searchPath, platform::Duration timeout,
                        const NoteSink& notes = {});

}  // namespace pellory::SimulatorShutdown
