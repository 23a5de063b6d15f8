#include "ActionKit/AppLauncher.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "ActionKit/HomeFolder.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::AppLauncher {

namespace {

void activateOrLaunch(const std::shared_ptr<platform::Workspace>& workspace, const std::string& bundleID,
                      const std::vector<platform::RunningApplication>& running) {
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

}  // namespace

void launchOrActivate(const std::string& bundleID) {
    auto workspace = platform::workspace();
    // Finding its running copies scans every process: a worker reads them, and the main thread
    // acts on the answer.
    platform::GlobalQueue::shared(platform::Qos::userInitiated).async([workspace, bundleID] {
        auto running = workspace->runningApplications(bundleID);
        platform::mainQueue().async(
            [workspace, bundleID, running = std::move(running)] { activateOrLaunch(workspace, bundleID, running); });
    });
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
