#include "PlatformKitLinux/x11/X11Workspace.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/x11/Desktop.h"

namespace pellory::platform::x11 {

namespace {

constexpr auto workspaceServerBound = std::chrono::seconds(2);
constexpr int dockLayer = 20;

const Logger& workspaceLog() {
    static const Logger logger("com.veskor.pellory", "x11-workspace");
    return logger;
}

std::optional<std::string> processName(ProcessID pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name) || name.empty()) return std::nullopt;
    return name;
}

}  // namespace

std::optional<RunningApplication> applicationByProcess(const WindowOwner& owner) {
    RunningApplication application;
    application.processIdentifier = owner.pid;
    application.localizedName = owner.className.empty() ? processName(owner.pid) : owner.className;
    return application;
}

X11Workspace::X11Workspace(std::shared_ptr<Workspace> base, std::shared_ptr<Desktop> desktop, ApplicationLookup lookup)
    : base_(std::move(base)), desktop_(std::move(desktop)), lookup_(std::move(lookup)) {}

std::optional<WindowOwner> X11Workspace::ownerOf(std::uint32_t window) {
    const auto pid = desktop_->owner(window, workspaceServerBound);
    if (!pid || !*pid) return std::nullopt;
    WindowOwner owner{**pid, {}, {}};
    if (const auto windowClass = desktop_->windowClass(window, workspaceServerBound)) {
        owner.instance = windowClass->instance;
        owner.className = windowClass->className;
    } else if (windowClass.error() != Desktop::Failure::gone) {
        workspaceLog().notice(
            "The class of window {public} could not be read ({public}), so its application is named by its "
            "process alone.",
            window,
            windowClass.error() == Desktop::Failure::noAnswer ? "the X server did not answer in time"
                                                              : "the connection to the X server was lost");
    }
    return owner;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    const auto active = desktop_->activeWindow(workspaceServerBound);
    if (!active || !*active) return std::nullopt;
    desktop_->watch(**active);
    auto application = applicationOf(**active);
    if (application) application->isActive = true;
    return application;
}

std::optional<ProcessID> X11Workspace::frontmostProcessIdentifier() {
    const auto active = desktop_->activeWindow(workspaceServerBound);
    if (!active || !*active) return std::nullopt;
    // The window commands go to it next: its owner is asked for once.
    desktop_->watch(**active);
    const auto pid = desktop_->owner(**active, workspaceServerBound);
    if (!pid || !*pid) return std::nullopt;
    return **pid;
}

std::optional<RunningApplication> X11Workspace::clipboardOwner() {
    expectOffMainThread("Looking up the clipboard's owner");
    const auto owner = desktop_->selectionOwner(desktop_->connection().atom("CLIPBOARD"), workspaceServerBound);
    if (!owner || !*owner) return std::nullopt;
    if (auto application = applicationOf(**owner)) return application;
    // A holder whose program cannot be found (xclip and xsel connect, then fork to the background
    // and the process that connected is gone) is unknown, never the program that has the focus.
    return RunningApplication{};
}

std::optional<std::uint64_t> X11Workspace::clipboardOwnerWindow() {
    const auto owner = desktop_->selectionOwner(desktop_->connection().atom("CLIPBOARD"), workspaceServerBound);
    if (!owner || !*owner) return std::nullopt;
    return **owner;
}

std::optional<RunningApplication> X11Workspace::applicationOf(std::uint32_t window) {
    const auto owner = ownerOf(window);
    if (!owner) return std::nullopt;
    return lookup_(*owner);
}

X11Workspace::ProgramWindows X11Workspace::windowsOf(ProcessID pid) {
    ProgramWindows found;
    const auto hasManager = desktop_->hasWindowManager(workspaceServerBound);
    found.managed = hasManager && *hasManager;
    const auto candidates =
        found.managed ? desktop_->stackingOrder(workspaceServerBound) : desktop_->rootChildren(workspaceServerBound);
    if (!candidates) return found;
    std::vector<xcb_window_t> minimised;
    for (auto window = candidates->rbegin(); window != candidates->rend(); ++window) {
        const auto owner = desktop_->owner(*window, workspaceServerBound);
        if (!owner || !*owner || **owner != pid) continue;
        if (!found.managed) {
            const auto viewable = desktop_->isViewable(*window, workspaceServerBound);
            if (viewable && *viewable) found.windows.push_back(*window);
            continue;
        }
        const auto types = desktop_->windowTypes(*window, workspaceServerBound);
        const auto isType = [&](xcb_atom_t type) {
            return types && std::find(types->begin(), types->end(), type) != types->end();
        };
        if (isType(desktop_->desktopType()) || isType(desktop_->dockType())) continue;
        const auto state = desktop_->state(*window, workspaceServerBound);
        (state && state->hidden ? minimised : found.windows).push_back(*window);
    }
    found.windows.insert(found.windows.end(), minimised.begin(), minimised.end());
    return found;
}

bool X11Workspace::activate(ProcessID pid) {
    if (pid <= 0) return false;
    const auto program = windowsOf(pid);
    if (program.windows.empty()) return false;
    const auto window = program.windows.front();
    const auto time = desktop_->connection().userTime();
    if (!program.managed) {
        desktop_->focusAndRaise(window, time);
        return true;
    }
    const auto active = desktop_->activeWindow(workspaceServerBound);
    desktop_->requestActivate(window, time, active && *active ? **active : XCB_NONE);
    return true;
}

bool X11Workspace::bringOwnWindowForward(const OwnWindow& own) {
    expectOffMainThread("Bringing a window forward");
    const auto window = static_cast<xcb_window_t>(own.nativeWindow);
    if (window == XCB_NONE) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const auto left = [&] {
        return std::max<Duration>(
            std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now()), Duration::zero());
    };
    const auto type = [](const xcb_generic_event_t& event) { return event.response_type & 0x7f; };
    auto& connection = desktop_->connection();
    const xcb_window_t root = connection.root();
    desktop_->watch(window);
    connection.addEventMask(root, XCB_EVENT_MASK_PROPERTY_CHANGE);
    // A window shown a moment ago is mapped once the window manager has taken it.
    const bool mapped = desktop_->waitUntil(
        deadline,
        [&](const xcb_generic_event_t& event) {
            return type(event) == XCB_MAP_NOTIFY &&
                   reinterpret_cast<const xcb_map_notify_event_t&>(event).window == window;
        },
        [&] { return desktop_->isViewable(window, left()).value_or(false); });
    if (!mapped) {
        workspaceLog().error("The window {public} never showed", own.title);
        return false;
    }
    const auto time = connection.userTime();
    const auto managed = desktop_->hasWindowManager(left());
    if (!managed || !*managed) {
        desktop_->focusAndRaise(window, time);
        return true;
    }
    const auto active = desktop_->activeWindow(left());
    const xcb_window_t current = active && *active ? **active : XCB_NONE;
    // Asked even when it is active already: Qt's own request may have focused it without raising
    // it. Done once it is the active window and the top of the stack.
    return desktop_->waitUntil(
        deadline,
        [&](const xcb_generic_event_t& event) {
            return type(event) == XCB_PROPERTY_NOTIFY &&
                   reinterpret_cast<const xcb_property_notify_event_t&>(event).window == root;
        },
        [&] {
            const auto now = desktop_->activeWindow(left());
            const auto stack = desktop_->stackingOrder(left());
            return now && *now && **now == window && stack && !stack->empty() && stack->back() == window;
        },
        [&] { desktop_->requestActivate(window, time, current); });
}

std::optional<ProcessID> X11Workspace::windowManagerProcess() {
    if (const auto found = desktop_->windowManagerProcess(workspaceServerBound); found && *found) return *found;
    return base_->windowManagerProcess();
}

bool X11Workspace::terminate(ProcessID pid) {
    if (pid <= 1 || pid == ownProcessIdentifier()) return false;
    const auto program = windowsOf(pid);
    const auto time = desktop_->connection().userTime();
    const auto closes =
        program.managed && desktop_->supports(desktop_->closeWindowRequest(), workspaceServerBound).value_or(false);
    bool asked = false;
    for (const auto window : program.windows) {
        if (closes) {
            desktop_->requestClose(window, time);
            asked = true;
        } else if (desktop_->acceptsDelete(window, workspaceServerBound).value_or(false)) {
            desktop_->sendDeleteWindow(window, time);
            asked = true;
        }
    }
    return asked;
}

bool X11Workspace::showAdjacentDesktop(int step) {
    const auto desktops = desktop_->desktops(workspaceServerBound);
    if (!desktops || desktops->count < 2) return false;
    desktop_->requestDesktop(adjacentDesktop(desktops->current, desktops->count, step),
                             desktop_->connection().userTime());
    return true;
}

std::vector<WindowInfo> X11Workspace::onScreenWindows() {
    const auto stacking = desktop_->stackingOrder(workspaceServerBound);
    const auto monitors = desktop_->monitors(workspaceServerBound);
    if (!stacking || !monitors) return {};
    std::map<ProcessID, std::optional<std::string>> names;
    std::vector<WindowInfo> windows;
    for (auto window = stacking->rbegin(); window != stacking->rend(); ++window) {
        const auto viewable = desktop_->isViewable(*window, workspaceServerBound);
        const auto state = desktop_->state(*window, workspaceServerBound);
        if (!viewable || !*viewable || !state || state->hidden) continue;
        const auto types = desktop_->windowTypes(*window, workspaceServerBound);
        const auto isType = [&](xcb_atom_t type) {
            return types && std::find(types->begin(), types->end(), type) != types->end();
        };
        if (isType(desktop_->desktopType())) continue;
        const auto frame = desktop_->frame(*window, workspaceServerBound);
        if (!frame) continue;
        WindowInfo info;
        info.number = *window;
        info.bounds = toScreenSpace(*frame, monitors->primary());
        info.layer = isType(desktop_->dockType()) ? dockLayer : 0;
        if (const auto owner = ownerOf(*window)) {
            info.ownerPID = owner->pid;
            auto name = names.find(owner->pid);
            if (name == names.end()) {
                const auto application = lookup_(*owner);
                name = names.emplace(owner->pid, application ? application->localizedName : std::nullopt).first;
            }
            info.ownerName = name->second;
        }
        windows.push_back(std::move(info));
    }
    return windows;
}

}  // namespace pellory::platform::x11
