#pragma once
// The "Open File Manager" command: bring the user's file manager forward when it runs, otherwise
// open a window of it at home.
#include <expected>
#include <functional>
#include <string>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/process/ChildProcess.h"

namespace pellory::FinderOpener {

using ProcessRunner =
    std::function<std::expected<platform::ProcessResult, platform::ProcessError>(const platform::ProcessRequest&)>;

// The desktop-entry id, without ".desktop", that `xdg-mime query default inode/directory` names
// (the workspace's bundle identifier of the user's file manager); else a sentence saying why
// there is none. Runs the helper on the calling thread, so never on the main thread.
std::expected<std::string, std::string> defaultFileManager(const ProcessRunner& run);

// Main thread. The default file manager is asked for, and brought forward or opened, on
// `launches`' queue (see AppLauncher), after every launch asked through it before.
void open(platform::Answers& launches, ProcessRunner run = platform::runProcess);

}  // namespace pellory::FinderOpener
