#include "PlatformKitLinux/gnome/GnomeWorkspace.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/workspace/WindowedApplications.h"
#include "PlatformKitLinux/gnome/GnomeScreens.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

namespace pellory::platform::gnome {

namespace {

std::string withoutDesktopSuffix(const std::string& appId) {
    constexpr std::string_view suffix = ".desktop";
    return appId.ends_with(suffix) ? appId.substr(0, appId.size() - suffix.size()) : appId;
}

}  // namespace

std::optional<RunningApplication> applicationOf(LinuxWorkspace& workspace, ProcessID pid, const std::string& appId) {
    if (pid <= 0) return std::nullopt;
    // The shell matched the window to its desktop file; a process's executable can be named by
    // several (a terminal's and its server's).
    return workspace.application(pid, std::nullopt,
                                 appId.empty() ? std::nullopt : std::optional(withoutDesktopSuffix(appId)));
}

// What the extension's signals said last; the bus thread writes it.
struct GnomeWorkspace::State {
    struct Holder {
        ProcessID pid = 0;
        std::string appId;
    };
    std::mutex mutex;
    std::optional<Holder> focused;
    std::optional<Holder> clipboard;
    std::uint64_t focusChanges = 0;
    // Asks for the focused window when the extension appears, off the bus thread.
    WorkQueue queue{"com.veskor.pellory.gnome-focus"};
};

GnomeWorkspace::GnomeWorkspace(std::shared_ptr<LinuxWorkspace> base, std::shared_ptr<ShellExtension> extension)
    : base_(std::move(base)), extension_(std::move(extension)), state_(std::make_shared<State>()) {
    const std::weak_ptr<State> weakState = state_;
    const std::weak_ptr<ShellExtension> weakExtension = extension_;
    extension_->listen({
        .focusChanged =
            [weakState](const ShellWindow& window) {
                const auto state = weakState.lock();
                if (!state) return;
                std::lock_guard lock(state->mutex);
                state->focused = State::Holder{window.pid, window.appId};
                ++state->focusChanges;
            },
        .keyBindingActivated = nullptr,
        .clipboardChanged =
            [weakState](ProcessID pid, const std::string& appId, bool) {
                const auto state = weakState.lock();
                if (!state) return;
                std::lock_guard lock(state->mutex);
                state->clipboard = State::Holder{pid, appId};
            },
        .readinessChanged =
            [weakState, weakExtension](bool ready) {
                const auto state = weakState.lock();
                if (!state) return;
                if (!ready) {
                    std::lock_guard lock(state->mutex);
                    state->focused.reset();
                    ++state->focusChanges;
                    return;
                }
                // What had the focus before we listened; a change heard meanwhile is newer.
                std::uint64_t asked = 0;
                {
                    std::lock_guard lock(state->mutex);
                    asked = state->focusChanges;
                }
                state->queue.async([weakState, weakExtension, asked] {
                    const auto shell = weakExtension.lock();
                    if (!shell) return;
                    const auto focused = shell->focusedWindow();
                    const auto alive = weakState.lock();
                    if (!alive || !focused) return;
                    std::lock_guard held(alive->mutex);
                    if (alive->focusChanges == asked)
                        alive->focused = State::Holder{focused->window.pid, focused->window.appId};
                });
            },
    });
}

GnomeWorkspace::~GnomeWorkspace() = default;

std::optional<ProcessID> GnomeWorkspace::frontmostProcessIdentifier() {
    std::lock_guard lock(state_->mutex);
    if (!state_->focused || state_->focused->pid <= 0) return std::nullopt;
    return state_->focused->pid;
}

std::optional<RunningApplication> GnomeWorkspace::frontmostApplication() {
    std::optional<State::Holder> focused;
    {
        std::lock_guard lock(state_->mutex);
        focused = state_->focused;
    }
    if (!focused) return std::nullopt;
    auto application = applicationOf(*base_, focused->pid, focused->appId);
    if (application) application->isActive = true;
    return application;
}

std::optional<RunningApplication> GnomeWorkspace::clipboardOwner() {
    std::optional<State::Holder> holder;
    {
        std::lock_guard lock(state_->mutex);
        holder = state_->clipboard;
    }
    if (!holder) return std::nullopt;
    // A copy made with nothing focused, or by a program that has gone, names no program.
    return applicationOf(*base_, holder->pid, holder->appId).value_or(RunningApplication{});
}

std::vector<RunningApplication> GnomeWorkspace::runningApplications() { return base_->runningApplications(); }

std::optional<RunningApplication> GnomeWorkspace::programApplication(ProcessID pid,
                                                                     const std::filesystem::path& executable) {
    return base_->programApplication(pid, executable);
}

std::vector<RunningApplication> GnomeWorkspace::runningApplications(const std::string& bundleIdentifier) {
    auto running = base_->runningApplications();
    // A program with a window is the application the shell matched the window to.
    const auto windows = extension_->applicationWindows();
    std::set<ProcessID> seen;
    std::vector<RunningApplication> windowed;
    for (const auto& window : windows.value_or(std::vector<ShellWindow>{})) {
        if (window.appId.empty() || !seen.insert(window.pid).second) continue;  // the most recent window
        auto application = applicationOf(*base_, window.pid, window.appId);
        if (application && application->bundleIdentifier) windowed.push_back(std::move(*application));
    }
    return windowedApplications(bundleIdentifier, std::move(running), std::move(windowed));
}

bool GnomeWorkspace::activate(ProcessID pid) { return extension_->activateApplication(pid).value_or(false); }

bool GnomeWorkspace::bringOwnWindowForward(const OwnWindow& window) {
    return extension_->presentOwnWindow(window.title).value_or(false);
}

std::optional<URL> GnomeWorkspace::urlForApplication(const std::string& bundleIdentifier) {
    return base_->urlForApplication(bundleIdentifier);
}

std::vector<InstalledApplication> GnomeWorkspace::installedApplications() { return base_->installedApplications(); }

std::optional<InstalledApplication> GnomeWorkspace::installedApplication(const std::string& bundleIdentifier) {
    return base_->installedApplication(bundleIdentifier);
}

void GnomeWorkspace::launchApplication(const std::string& bundleIdentifier, bool activates,
                                       LaunchCompletion completion) {
    base_->launchApplication(bundleIdentifier, activates, std::move(completion));
}

bool GnomeWorkspace::open(const URL& url) { return base_->open(url); }

void GnomeWorkspace::setOpenFailureHandler(OpenFailureHandler handler) {
    Workspace::setOpenFailureHandler(handler);
    base_->setOpenFailureHandler(std::move(handler));
}

std::optional<std::string> GnomeWorkspace::applicationToOpen(const URL& url) { return base_->applicationToOpen(url); }

bool GnomeWorkspace::activateFileViewerSelecting(const std::vector<std::filesystem::path>& paths) {
    return base_->activateFileViewerSelecting(paths);
}

bool GnomeWorkspace::showFolder(const std::filesystem::path& folder) { return base_->showFolder(folder); }

bool GnomeWorkspace::terminate(ProcessID pid) { return extension_->closeApplication(pid).value_or(0) > 0; }

std::optional<ProcessID> GnomeWorkspace::windowManagerProcess() { return base_->windowManagerProcess(); }

ProcessID GnomeWorkspace::ownProcessIdentifier() { return base_->ownProcessIdentifier(); }

bool GnomeWorkspace::isRunning(ProcessID pid) { return base_->isRunning(pid); }

std::vector<WindowInfo> GnomeWorkspace::onScreenWindows() {
    const auto windows = extension_->windows();
    const auto monitors = extension_->monitors();
    if (!windows || !monitors || monitors->empty()) return {};
    const double primaryHeight = monitors->front().geometry.height;
    std::vector<WindowInfo> shown;
    for (const auto& window : *windows) {
        WindowInfo info{.number = window.id,
                        .ownerPID = window.pid,
                        .ownerName = std::nullopt,
                        .bounds = screenRect(window.frame, primaryHeight),
                        .layer = 0};
        if (!window.appId.empty()) info.ownerName = withoutDesktopSuffix(window.appId);
        shown.push_back(std::move(info));
    }
    return shown;
}

bool GnomeWorkspace::showAdjacentDesktop(int step) { return extension_->showAdjacentWorkspace(step).value_or(false); }

}  // namespace pellory::platform::gnome
