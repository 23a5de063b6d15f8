#include "ActionKit/FinderOpener.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ActionKit/AppLauncher.h"
#include "ActionKit/FinderTarget.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::FinderOpener {
namespace {

constexpr const char* finderBundleID = "com.apple.finder";

// Ordinary windows only: the desktop, panels and title-bar-sized slivers do not count.
bool hasVisibleWindow() {
    platform::expectOffMainThread("the file manager's windows");
    const auto windows = platform::workspace()->onScreenWindows();
    return std::any_of(windows.begin(), windows.end(), [](const platform::WindowInfo& window) {
        return window.ownerName == "Finder" && window.layer == 0 && window.bounds.size.height > 100;
    });
}

// A folder's path without its trailing slash, as the file manager names it; "/" stays.
std::string decodedPath(const platform::URL& url) {
    const std::string encoded = url.path();
    std::string path = platform::percent::decode(encoded).value_or(encoded);
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path;
}

// "/" for the root folder.
std::string lastPathComponent(std::string_view path) {
    const auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
    const auto trimmed = path.substr(0, end + 1);
    const auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

void openNow() {
    if (hasVisibleWindow()) {
        AppLauncher::launchOrActivateNow(finderBundleID);
        return;
    }
    // The target is home already, so a failed open has nowhere else to fall back to.
    const platform::URL target = FinderTarget::current();
    Log::action().info("Opening a file manager window at {public}", lastPathComponent(decodedPath(target)));
    (void)platform::workspace()->open(target);
}

}  // namespace

void open(platform::Answers& launches) {
    if (!platform::mainQueue().isMainThread()) throw std::logic_error("The file manager command is started from the main thread only.");
    // The window list is read from the window manager, which waits for its answer.
    launches.ask([] { openNow(); }, [] {});
}

}  // namespace pellory::FinderOpener
