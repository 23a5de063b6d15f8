#include "PlatformKitLinux/sway/SwayWorkspace.h"

#include <algorithm>
#include <map>
#include <set>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "PlatformKitLinux/x11/Layout.h"

namespace pellory::platform::sway {

namespace {

const Logger& workspaceLog() {
    static const Logger logger("com.veskor.pellory", "sway-workspace");
    return logger;
}

}  // namespace

x11::WindowOwner ownerOf(const View& view) { return x11::WindowOwner{view.pid, view.appId, view.appId, view.appId}; }

x11::ApplicationLookup applicationLookup(std::shared_ptr<LinuxWorkspace> workspace) {
    return [workspace = std::move(workspace)](const x11::WindowOwner& owner) {
        return workspace->application(owner.pid, WindowClass{owner.instance, owner.className},
                                      owner.applicationId.empty() ? std::nullopt : std::optional(owner.applicationId));
    };
}

SwayWorkspace::SwayWorkspace(std::shared_ptr<Workspace> base, std::shared_ptr<SwayDesktop> desktop,
                             x11::ApplicationLookup lookup)
    : base_(std::move(base)), desktop_(std::move(desktop)), lookup_(std::move(lookup)) {}

std::optional<RunningApplication> SwayWorkspace::applicationOf(const View& view) const {
    if (view.pid <= 0) return std::nullopt;
    return lookup_(ownerOf(view));
}

std::optional<RunningApplication> SwayWorkspace::frontmostApplication() {
    const auto model = desktop_->model();
    const View* focused = model.focusedView();
    if (!focused) return std::nullopt;
    auto application = applicationOf(*focused);
    if (application) application->isActive = true;
    return application;
}

std::optional<ProcessID> SwayWorkspace::frontmostProcessIdentifier() {
    std::optional<ProcessID> pid;
    desktop_->read([&](const DesktopModel& model) {
        if (const View* focused = model.focusedView(); focused && focused->pid > 0) pid = focused->pid;
    });
    return pid;
}

void SwayWorkspace::noteClipboardChanged() {
    const auto model = desktop_->model();
    const View* focused = model.focusedView();
    const std::scoped_lock lock(clipboardMutex_);
    clipboardHolder_ = focused && focused->pid > 0 ? std::optional(ownerOf(*focused)) : std::nullopt;
}

std::optional<RunningApplication> SwayWorkspace::clipboardOwner() {
    expectOffMainThread("Looking up the clipboard's owner");
    std::optional<std::optional<x11::WindowOwner>> holder;
    {
        const std::scoped_lock lock(clipboardMutex_);
        holder = clipboardHolder_;
    }
    if (!holder) return std::nullopt;
    if (*holder)
        if (auto application = lookup_(**holder)) return application;
    return RunningApplication{};
}

std::vector<RunningApplication> SwayWorkspace::runningApplications() {
    auto running = base_->runningApplications();
    // A program with a window is the entry its app_id names: the executable alone cannot tell a
    // terminal from its server, and a program whose file no entry runs is still its app's.
    const auto model = desktop_->model();
    std::set<ProcessID> seen;
    for (const auto& view : model.views) {
        if (view.pid <= 0 || !seen.insert(view.pid).second) continue;
        auto application = applicationOf(view);  // the latest view of the process
        if (!application || !application->bundleIdentifier) continue;
        const auto known = std::find_if(running.begin(), running.end(), [&](const RunningApplication& each) {
            return each.processIdentifier == view.pid;
        });
        if (known != running.end())
            *known = std::move(*application);
        else
            running.push_back(std::move(*application));
    }
    std::stable_sort(running.begin(), running.end(), [](const RunningApplication& a, const RunningApplication& b) {
        return a.processIdentifier < b.processIdentifier;
    });
    return running;
}

std::vector<RunningApplication> SwayWorkspace::runningApplications(const std::string& bundleIdentifier) {
    auto running = runningApplications();
    std::erase_if(running, [&](const RunningApplication& app) { return app.bundleIdentifier != bundleIdentifier; });
    return running;
}

std::vector<WindowInfo> SwayWorkspace::onScreenWindows() {
    const auto tree = desktop_->ipc().request(Message::getTree);
    if (!tree) return {};
    const auto model = desktop_->model();
    const auto primary = model.primaryFrame();
    std::map<ProcessID, std::optional<std::string>> names;
    std::vector<WindowInfo> windows;
    for (const auto& view : visibleViews(*tree)) {
        WindowInfo info;
        info.number = static_cast<std::uint64_t>(view.id);
        info.ownerPID = view.pid;
        info.bounds = x11::toScreenSpace(view.frame, primary);
        if (view.pid > 0) {
            auto name = names.find(view.pid);
            if (name == names.end()) {
                const auto application = applicationOf(view);
                name = names.emplace(view.pid, application ? application->localizedName : std::nullopt).first;
            }
            info.ownerName = name->second;
        }
        windows.push_back(std::move(info));
    }
    return windows;
}

bool SwayWorkspace::activate(ProcessID pid) {
    const auto model = desktop_->model();
    const View* view = model.latestOf(pid);
    if (!view) return false;
    const auto id = view->id;
    // sway answers the command before its focus event reaches the model: a window command right
    // after this must find the view in front, so the answer waits for that (bounded).
    if (auto done = desktop_->ipc().command("[con_id=" + std::to_string(id) + "] focus"); !done) {
        workspaceLog().error("sway did not focus the window of process {public}: {public}", pid, done.error());
        return false;
    }
    return desktop_->waitUntil([id](const DesktopModel& now) { return now.focused == id; }, seconds(2));
}

bool SwayWorkspace::bringOwnWindowForward(const OwnWindow& window) {
    expectOffMainThread("Bringing a window forward");
    const ProcessID own = ownProcessIdentifier();
    const auto deadline = std::chrono::steady_clock::now() + seconds(3);
    std::optional<std::int64_t> id;
    // A window shown a moment ago maps on the compositor's time: look again at each change.
    while (!id) {
        const auto before = desktop_->model().views;
        const auto tree = desktop_->ipc().request(Message::getTree);
        if (!tree) {
            workspaceLog().error("sway did not list its windows: {public}", tree.error());
            return false;
        }
        id = viewTitled(*tree, own, window.title);
        if (id) break;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero() ||
            !desktop_->waitUntil([&](const DesktopModel& now) { return now.views != before; },
                                 std::chrono::duration_cast<Duration>(left))) {
            workspaceLog().error("sway never showed the window {public}", window.title);
            return false;
        }
    }
    const auto con = "[con_id=" + std::to_string(*id) + "] ";
    if (auto done = desktop_->ipc().command(con + "move container to workspace current; " + con + "focus"); !done) {
        workspaceLog().error("sway did not bring the window {public} forward: {public}", window.title, done.error());
        return false;
    }
    return desktop_->waitUntil([&](const DesktopModel& now) { return now.focused == *id; }, seconds(2));
}

bool SwayWorkspace::terminate(ProcessID pid) {
    if (pid <= 1 || pid == ownProcessIdentifier()) return false;
    if (!desktop_->model().latestOf(pid)) return false;
    desktop_->post("[pid=" + std::to_string(pid) + "] kill");
    return true;
}

bool SwayWorkspace::showAdjacentDesktop(int step) {
    if (step == 0 || desktop_->isLost() || !desktop_->isLoaded()) return false;
    const std::string one = step > 0 ? "workspace next_on_output" : "workspace prev_on_output";
    std::string commands = one;
    for (int more = std::abs(step) - 1; more > 0; --more) commands += "; " + one;
    desktop_->post(std::move(commands));
    return true;
}

}  // namespace pellory::platform::sway
