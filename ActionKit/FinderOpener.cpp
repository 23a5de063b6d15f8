#include "ActionKit/FinderOpener.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ActionKit/FinderTarget.h"
#include "ActionKit/HomeFolder.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::FinderOpener {
namespace {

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

// What opening a folder does without a known file manager: the opener picks the program.
void openWithTheOpener(const std::string& why) {
    const platform::URL target = FinderTarget::current();
    const std::string folder = lastPathComponent(decodedPath(target));
    Log::action().notice("{public}; opening a file manager window at {public} with the usual opener", why, folder);
    // The target is home already, so a failed open has nowhere else to fall back to.
    (void)platform::workspace()->open(target);
}

void openNow(const ProcessRunner& run) {
    // Finding its running copies scans every process; bringing one forward asks the window
    // manager and waits for its answer.
    platform::expectOffMainThread("opening the file manager");
    const auto fileManager = defaultFileManager(run);
    if (!fileManager) {
        openWithTheOpener(fileManager.error());
        return;
    }
    const std::string& id = *fileManager;
    auto workspace = platform::workspace();
    const auto running = workspace->runningApplications(id);
    if (!running.empty()) {
        if (workspace->activate(running.front().processIdentifier)) return;
        // A file manager that stays running without windows (as a daemon, say) opens one when
        // asked to show a folder.
        Log::action().info("{public} has no window here to bring forward; asking it for one", id);
    } else if (!workspace->urlForApplication(id)) {
        openWithTheOpener("The default file manager, " + id + ", is not installed");
        return;
    }
    const std::string home = HomeFolder::path();
    Log::action().info("Opening a file manager window at {public}", lastPathComponent(home));
    if (!workspace->showFolder(home))
        Log::action().error("The home folder {public} is not a folder, so no file manager window opened", home);
}

}  // namespace

std::expected<std::string, std::string> defaultFileManager(const ProcessRunner& run) {
    const auto result = run(platform::ProcessRequest{.executable = "xdg-mime",
                                                     .arguments = {"query", "default", "inode/directory"},
                                                     .timeout = std::chrono::seconds(10)});
    if (!result) {
        if (result.error().kind == platform::ProcessError::Kind::notFound)
            return std::unexpected(
                std::string("xdg-mime, which names the default file manager, is not installed (it comes with "
                            "xdg-utils)"));
        return std::unexpected("xdg-mime could not run: " + result.error().description());
    }
    if (result->timedOut)
        return std::unexpected(std::string("xdg-mime did not say which program opens folders in time"));
    if (result->exitStatus != 0)
        return std::unexpected("xdg-mime could not say which program opens folders (exit status " +
                               std::to_string(result->exitStatus) + ")");
    std::string entry = result->standardOutput;
    // Only the first entry counts: a list of defaults names the preferred one first.
    if (const auto end = entry.find_first_of("\n;"); end != std::string::npos) entry.resize(end);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.pop_back();
    constexpr std::string_view suffix = ".desktop";
    if (entry.size() <= suffix.size() || !entry.ends_with(suffix))
        return std::unexpected(std::string("No default file manager is set for folders"));
    entry.resize(entry.size() - suffix.size());
    return entry;
}

void open(platform::Answers& launches, ProcessRunner run) {
    if (!platform::mainQueue().isMainThread()) throw std::logic_error("The file manager command is started from the main thread only.");
    launches.ask([run = std::move(run)] { openNow(run); }, [] {});
}

}  // namespace pellory::FinderOpener
