#include "ActionKit/AppLauncher.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "ActionKit/HomeFolder.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::AppLauncher {

void launchOrActivateNow(const std::string& bundleID) {
    // Finding its running copies scans every process; bringing one forward asks the window
    // manager and waits for its answer.
    platform::expectOffMainThread("launching or activating an application");
    auto workspace = platform::workspace();
    const auto running = workspace->runningApplications(bundleID);
    if (!running.empty()) {
        if (workspace->activate(running.front().processIdentifier)) return;
        // Nothing of it on this screen to bring forward (it sits in the tray, say): started from
        // its entry again, a program that runs once per user shows its window.
        Log::action().info("{public} has no window here to bring forward; starting it again", bundleID);
    }
    if (!workspace->urlForApplication(bundleID)) {
        Log::action().error("No app installed with bundle id {public}", bundleID);
        return;
    }
    // The completion may run on any thread: it holds nothing but the identifier.
    workspace->launchApplication(bundleID, true, [bundleID](const auto& outcome) {
        if (!outcome)
            Log::action().error("Could not launch {public}: {public}", bundleID, outcome.error().description());
    });
}

void launchOrActivate(platform::Answers& launches, const std::string& bundleID) {
    // Nothing comes back: the answer marks when the application was brought forward, for what
    // was asked after it.
    launches.ask([bundleID] { launchOrActivateNow(bundleID); }, [] {});
}

void reveal(const std::string& path) {
    std::filesystem::path target = HomeFolder::expandingTilde(path, HomeFolder::path());
    std::error_code error;
    if (target.is_relative()) target = std::filesystem::absolute(target, error);
    if (!error && std::filesystem::exists(target, error)) {
        (void)platform::workspace()->activateFileViewerSelecting({target});
        return;
    }
    Log::action().error("Nothing at {public}", path);
}

void open(const platform::URL& url) { (void)platform::workspace()->open(url); }

}  // namespace pellory::AppLauncher
