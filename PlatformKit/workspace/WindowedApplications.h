#pragma once
// The running copies of one application where the compositor names each window's application:
// the executable alone cannot tell a terminal from its server, the entry the window was matched to
// can, on whichever desktop the window is.
#include <string>
#include <vector>

#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform {

// `processes` (one row per running program, as its executable names it) with each of `windowed`
// (the application of a process's most recent window, one per process) put over its process's
// row or added, kept only for `bundleIdentifier`, ordered by process.
std::vector<RunningApplication> windowedApplications(const std::string& bundleIdentifier,
                                                     std::vector<RunningApplication> processes,
                                                     std::vector<RunningApplication> windowed);

}  // namespace pellory::platform
