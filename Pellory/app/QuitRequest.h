#pragma once
// Asking programs to quit, as Memory and Connections offer it: politely, through the desktop (a
// close request to their windows), never a signal; off the main thread, since the desktop may take
// seconds to answer; and told in a sentence that says what happened.
#include <string>
#include <vector>

#include "PlatformKit/workspace/Workspace.h"

namespace pellory::QuitRequest {

enum class Outcome { asked, refused, notRunning };

// Asks each of `pids` to quit; not running when none is given. Waits on the desktop: off the main
// thread.
Outcome ask(platform::Workspace& workspace, const std::vector<platform::ProcessID>& pids);
// What the toast says, and whether as done or as a warning.
std::string line(Outcome outcome, const std::string& name);
bool wentWell(Outcome outcome);

}  // namespace pellory::QuitRequest
