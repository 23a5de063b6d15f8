#include "PlatformKit/sim/SimWorld.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {

struct SimWorld::State {
    struct Window {
        std::uint64_t number = 0;
        Rect frame;  // screen space
        bool readable = true;
        int layer = 0;
        bool onScreen = true;
    };
    struct AppRecord {
        ProcessID pid = 0;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> localizedName;
        std::vector<Window> windows;
        std::optional<std::uint64_t> focused;
        bool hung = false;
        bool enhancedUserInterface = false;
        bool refusesTermination = false;
        bool windowless = false;
        std::optional<std::filesystem::path> executable;
        bool terminal = false;
    };
    struct InstalledApp {
        std::string localizedName;
        URL location;
        std::optional<std::string> launchError;
    };

    mutable std::mutex mutex;
    std::map<ProcessID, AppRecord> apps;     // process identifiers grow, so this is launch order
    std::vector<WindowIdentifier> stacking;  // front first
    std::uint32_t desktopCount = 1;
    std::uint32_t currentDesktop = 0;
    std::vector<ScreenInfo> screens;
    std::optional<std::uint32_t> mainScreen;
    std::uint32_t nextScreenID = 1;
    std::optional<ProcessID> frontmost;
    std::size_t frontmostAskedOnMainThread = 0;
    std::optional<ProcessID> clipboardOwner;
    ProcessID ownPID = 500;
    ProcessID nextPID = 1000;
    std::uint64_t nextWindow = 1;
    bool trusted = true;
    std::map<std::string, InstalledApp> installed;
    std::vector<std::string> refusedURLs;
    std::map<std::string, std::optional<std::string>> urlHandlers;  // by scheme; absent: the default
    std::vector<WorkspaceRequest> requests;
    std::vector<AXCall> calls;

    AppRecord& appLocked(ProcessID pid) {
        auto found = apps.find(pid);
        if (found == apps.end()) throw std::logic_error("SimWorld has no application with that process identifier");
        return found->second;
    }

    Window* windowLocked(WindowIdentifier id) {
        auto found = apps.find(id.pid);
        if (found == apps.end()) return nullptr;
        for (auto& window : found->second.windows)
            if (window.number == id.number) return &window;
        return nullptr;
    }

    double primaryHeightLocked() const { return screens.empty() ? 0 : screens.front().frame.size.height; }

    void raiseLocked(ProcessID pid) {
        std::vector<WindowIdentifier> front, back;
        for (const auto& id : stacking) (id.pid == pid ? front : back).push_back(id);
        front.insert(front.end(), back.begin(), back.end());
        stacking = std::move(front);
    }

    void setFrontmostLocked(std::optional<ProcessID> pid) {
        frontmost = pid;
        if (pid) raiseLocked(*pid);
    }

    ProcessID addAppLocked(std::optional<std::string> bundleIdentifier, std::optional<std::string> localizedName) {
        ProcessID pid = nextPID++;
        apps[pid] = AppRecord{
            .pid = pid, .bundleIdentifier = std::move(bundleIdentifier), .localizedName = std::move(localizedName)};
        return pid;
    }

    void quitLocked(ProcessID pid) {
        apps.erase(pid);
        std::erase_if(stacking, [pid](const WindowIdentifier& id) { return id.pid == pid; });
        if (frontmost == pid) frontmost.reset();
        if (clipboardOwner == pid) clipboardOwner.reset();
    }

    RunningApplication runningLocked(const AppRecord& app) const {
        return RunningApplication{app.pid,     app.bundleIdentifier, app.localizedName, frontmost == app.pid,
                                  app.executable, app.terminal};
    }
};

namespace {

using Attribute = SimWorld::AXCall::Attribute;

class SimAccessibility final : public Accessibility {
public:
    explicit SimAccessibility(std::shared_ptr<SimWorld::State> state) : state_(std::move(state)) {}

    bool isProcessTrusted() override {
        std::lock_guard lock(state_->mutex);
        return state_->trusted;
    }

    AXResult<AXElement> focusedWindow(const AXElement& application) override {
        std::lock_guard lock(state_->mutex);
        auto app = reach(application, Attribute::focusedWindow, std::nullopt);
        if (!app) return std::unexpected(app.error());
        if (!application.isApplication()) return std::unexpected(AXError{AXError::Code::attributeUnsupported});
        if (!(*app)->focused) return std::unexpected(AXError{AXError::Code::noValue});
        AXElement window = application;
        window.windowNumber = *(*app)->focused;
        return window;
    }

    AXResult<Point> position(const AXElement& element) override {
        std::lock_guard lock(state_->mutex);
        auto window = reachWindow(element, Attribute::position, std::nullopt);
        if (!window) return std::unexpected(window.error());
        const Rect& frame = (*window)->frame;
        return Point{frame.minX(), state_->primaryHeightLocked() - frame.maxY()};
    }

    AXResult<Size> size(const AXElement& element) override {
        std::lock_guard lock(state_->mutex);
        auto window = reachWindow(element, Attribute::size, std::nullopt);
        if (!window) return std::unexpected(window.error());
        return (*window)->frame.size;
    }

    AXResult<void> setPosition(const AXElement& element, Point position) override {
        std::lock_guard lock(state_->mutex);
        auto window = reachWindow(element, Attribute::position, position);
        if (!window) return std::unexpected(window.error());
        Rect& frame = (*window)->frame;
        frame.origin = Point{position.x, state_->primaryHeightLocked() - position.y - frame.size.height};
        return {};
    }

    AXResult<void> setSize(const AXElement& element, Size size) override {
        std::lock_guard lock(state_->mutex);
        auto window = reachWindow(element, Attribute::size, size);
        if (!window) return std::unexpected(window.error());
        // A resize keeps the top-left corner where it is, as window servers do.
        Rect& frame = (*window)->frame;
        double top = frame.maxY();
        frame.size = size;
        frame.origin.y = top - size.height;
        return {};
    }

    AXResult<bool> enhancedUserInterface(const AXElement& application) override {
        std::lock_guard lock(state_->mutex);
        auto app = reach(application, Attribute::enhancedUserInterface, std::nullopt);
        if (!app) return std::unexpected(app.error());
        return (*app)->enhancedUserInterface;
    }

    AXResult<void> setEnhancedUserInterface(const AXElement& application, bool enabled) override {
        std::lock_guard lock(state_->mutex);
        auto app = reach(application, Attribute::enhancedUserInterface, enabled);
        if (!app) return std::unexpected(app.error());
        (*app)->enhancedUserInterface = enabled;
        return {};
    }

private:
    using Written = std::optional<std::variant<Point, Size, bool>>;

    AXResult<SimWorld::State::AppRecord*> reach(const AXElement& element, Attribute attribute, Written written) {
        auto found = state_->apps.find(element.pid);
        state_->calls.push_back(SimWorld::AXCall{
            element.pid, element.windowNumber, attribute, written, element.messagingTimeout,
            found != state_->apps.end() && found->second.enhancedUserInterface, mainQueue().isMainThread()});
        if (!state_->trusted) return std::unexpected(AXError{AXError::Code::notTrusted});
        if (found == state_->apps.end()) return std::unexpected(AXError{AXError::Code::invalidElement});
        if (found->second.hung) return std::unexpected(AXError{AXError::Code::cannotComplete});
        return &found->second;
    }

    AXResult<SimWorld::State::Window*> reachWindow(const AXElement& element, Attribute attribute, Written written) {
        auto app = reach(element, attribute, written);
        if (!app) return std::unexpected(app.error());
        if (element.isApplication()) return std::unexpected(AXError{AXError::Code::attributeUnsupported});
        auto* window = state_->windowLocked(element.windowIdentifier());
        if (!window) return std::unexpected(AXError{AXError::Code::invalidElement});
        if (!window->readable) return std::unexpected(AXError{AXError::Code::attributeUnsupported});
        return window;
    }

    std::shared_ptr<SimWorld::State> state_;
};

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(std::shared_ptr<SimWorld::State> state) : state_(std::move(state)) {}

    std::optional<RunningApplication> frontmostApplication() override {
        const bool onMain = mainQueue().isMainThread();
        std::lock_guard lock(state_->mutex);
        if (onMain) ++state_->frontmostAskedOnMainThread;
        if (!state_->frontmost) return std::nullopt;
        auto found = state_->apps.find(*state_->frontmost);
        if (found == state_->apps.end()) return std::nullopt;
        return state_->runningLocked(found->second);
    }

    std::optional<RunningApplication> clipboardOwner() override {
        expectOffMainThread("Looking up the clipboard's owner");
        std::lock_guard lock(state_->mutex);
        if (!state_->clipboardOwner) return std::nullopt;
        auto found = state_->apps.find(*state_->clipboardOwner);
        if (found == state_->apps.end()) return std::nullopt;
        return state_->runningLocked(found->second);
    }

    std::vector<RunningApplication> runningApplications() override {
        std::lock_guard lock(state_->mutex);
        std::vector<RunningApplication> result;
        for (const auto& [pid, app] : state_->apps) result.push_back(state_->runningLocked(app));
        return result;
    }

    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override {
        std::lock_guard lock(state_->mutex);
        std::vector<RunningApplication> result;
        for (const auto& [pid, app] : state_->apps)
            if (app.bundleIdentifier == bundleIdentifier) result.push_back(state_->runningLocked(app));
        return result;
    }

    bool activate(ProcessID pid) override {
        std::lock_guard lock(state_->mutex);
        state_->requests.emplace_back(std::in_place_type<SimWorld::Activated>, pid);
        const auto found = state_->apps.find(pid);
        if (found == state_->apps.end() || found->second.windowless) return false;
        state_->setFrontmostLocked(pid);
        return true;
    }

    std::optional<URL> urlForApplication(const std::string& bundleIdentifier) override {
        std::lock_guard lock(state_->mutex);
        auto found = state_->installed.find(bundleIdentifier);
        if (found == state_->installed.end()) return std::nullopt;
        return found->second.location;
    }

    std::vector<InstalledApplication> installedApplications() override {
        std::lock_guard lock(state_->mutex);
        std::vector<InstalledApplication> result;
        for (const auto& [identifier, app] : state_->installed) result.push_back({identifier, app.localizedName, {}});
        std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return result;
    }

    std::optional<InstalledApplication> installedApplication(const std::string& bundleIdentifier) override {
        std::lock_guard lock(state_->mutex);
        auto found = state_->installed.find(bundleIdentifier);
        if (found == state_->installed.end()) return std::nullopt;
        return InstalledApplication{bundleIdentifier, found->second.localizedName, {}};
    }

    void launchApplication(const std::string& bundleIdentifier, bool activates, LaunchCompletion completion) override {
        std::expected<RunningApplication, WorkspaceError> outcome;
        {
            std::lock_guard lock(state_->mutex);
            state_->requests.emplace_back(std::in_place_type<SimWorld::Launched>, bundleIdentifier, activates);
            auto found = state_->installed.find(bundleIdentifier);
            if (found == state_->installed.end()) {
                outcome = std::unexpected(WorkspaceError{WorkspaceError::Kind::notInstalled, {}});
            } else if (found->second.launchError) {
                outcome =
                    std::unexpected(WorkspaceError{WorkspaceError::Kind::launchFailed, *found->second.launchError});
            } else {
                ProcessID pid = state_->addAppLocked(bundleIdentifier, found->second.localizedName);
                if (activates) state_->setFrontmostLocked(pid);
                outcome = state_->runningLocked(state_->apps.at(pid));
            }
        }
        if (completion) mainQueue().async([completion = std::move(completion), outcome]() { completion(outcome); });
    }

    bool open(const URL& url) override {
        std::lock_guard lock(state_->mutex);
        state_->requests.emplace_back(std::in_place_type<SimWorld::OpenedURL>, url);
        return std::find(state_->refusedURLs.begin(), state_->refusedURLs.end(), url.absoluteString()) ==
               state_->refusedURLs.end();
    }

    std::optional<std::string> applicationToOpen(const URL& url) override {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->urlHandlers.find(url.scheme());
        if (found == state_->urlHandlers.end()) return "org.example.opener";
        return found->second;
    }

    bool activateFileViewerSelecting(const std::vector<std::filesystem::path>& paths) override {
        std::lock_guard lock(state_->mutex);
        state_->requests.emplace_back(std::in_place_type<SimWorld::Revealed>, paths);
        return true;
    }

    bool showFolder(const std::filesystem::path& folder) override {
        std::lock_guard lock(state_->mutex);
        state_->requests.emplace_back(std::in_place_type<SimWorld::ShownFolder>, folder);
        return true;
    }

    bool showAdjacentDesktop(int step) override {
        std::lock_guard lock(state_->mutex);
        if (state_->desktopCount < 2) return false;
        state_->currentDesktop = adjacentDesktop(state_->currentDesktop, state_->desktopCount, step);
        state_->requests.emplace_back(std::in_place_type<SimWorld::ShownDesktop>, state_->currentDesktop);
        return true;
    }

    bool bringOwnWindowForward(const OwnWindow& window) override {
        std::lock_guard lock(state_->mutex);
        state_->requests.emplace_back(std::in_place_type<SimWorld::BroughtForward>, window);
        return true;
    }

    bool terminate(ProcessID pid) override {
        std::lock_guard lock(state_->mutex);
        state_->requests.emplace_back(std::in_place_type<SimWorld::Terminated>, pid);
        auto found = state_->apps.find(pid);
        // Without a window there is nothing to ask to close.
        if (found == state_->apps.end() || found->second.windowless) return false;
        if (!found->second.refusesTermination) state_->quitLocked(pid);
        return true;
    }

    ProcessID ownProcessIdentifier() override {
        std::lock_guard lock(state_->mutex);
        return state_->ownPID;
    }

    bool isRunning(ProcessID pid) override {
        std::lock_guard lock(state_->mutex);
        return state_->apps.contains(pid);
    }

    std::vector<WindowInfo> onScreenWindows() override {
        std::lock_guard lock(state_->mutex);
        std::vector<WindowInfo> result;
        for (const auto& id : state_->stacking) {
            const auto* window = state_->windowLocked(id);
            if (!window || !window->onScreen) continue;
            result.push_back(WindowInfo{window->number, id.pid, state_->apps.at(id.pid).localizedName, window->frame,
                                        window->layer});
        }
        return result;
    }

private:
    std::shared_ptr<SimWorld::State> state_;
};

class SimScreens final : public Screens {
public:
    explicit SimScreens(std::shared_ptr<SimWorld::State> state) : state_(std::move(state)) {}

    std::vector<ScreenInfo> screens() override {
        std::lock_guard lock(state_->mutex);
        return state_->screens;
    }

    std::optional<ScreenInfo> mainScreen() override {
        std::lock_guard lock(state_->mutex);
        if (state_->screens.empty()) return std::nullopt;
        if (state_->mainScreen)
            for (const auto& screen : state_->screens)
                if (screen.id == *state_->mainScreen) return screen;
        return state_->screens.front();
    }

private:
    std::shared_ptr<SimWorld::State> state_;
};

}  // namespace

WindowIdentifier SimWorld::App::addWindow(Rect screenFrame) {
    std::lock_guard lock(state_->mutex);
    auto& app = state_->appLocked(pid_);
    WindowIdentifier id{pid_, state_->nextWindow++};
    app.windows.push_back(State::Window{.number = id.number, .frame = screenFrame});
    app.focused = id.number;
    state_->stacking.insert(state_->stacking.begin(), id);
    state_->raiseLocked(pid_);
    return id;
}

void SimWorld::App::focus(WindowIdentifier window) {
    std::lock_guard lock(state_->mutex);
    if (window.pid != pid_ || !state_->windowLocked(window))
        throw std::logic_error("SimWorld: that window is not this application's");
    state_->appLocked(pid_).focused = window.number;
    std::erase(state_->stacking, window);
    state_->stacking.insert(state_->stacking.begin(), window);
}

void SimWorld::App::clearFocus() {
    std::lock_guard lock(state_->mutex);
    state_->appLocked(pid_).focused.reset();
}

void SimWorld::App::setHung(bool hung) {
    std::lock_guard lock(state_->mutex);
    state_->appLocked(pid_).hung = hung;
}

void SimWorld::App::setEnhancedUserInterface(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->appLocked(pid_).enhancedUserInterface = enabled;
}

void SimWorld::App::setRefusesTermination(bool refuses) {
    std::lock_guard lock(state_->mutex);
    state_->appLocked(pid_).refusesTermination = refuses;
}

void SimWorld::App::setWindowless(bool windowless) {
    std::lock_guard lock(state_->mutex);
    state_->appLocked(pid_).windowless = windowless;
}

void SimWorld::App::setTerminal(std::filesystem::path executable) {
    std::lock_guard lock(state_->mutex);
    auto& app = state_->appLocked(pid_);
    app.executable = std::move(executable);
    app.terminal = true;
}

SimWorld::SimWorld()
    : state_(std::make_shared<State>()),
      accessibility_(std::make_shared<SimAccessibility>(state_)),
      workspace_(std::make_shared<SimWorkspace>(state_)),
      screens_(std::make_shared<SimScreens>(state_)) {}

SimWorld::~SimWorld() = default;

std::uint32_t SimWorld::addScreen(Rect frame, Rect visibleFrame) {
    std::lock_guard lock(state_->mutex);
    std::uint32_t id = state_->nextScreenID++;
    state_->screens.push_back(ScreenInfo{id, frame, visibleFrame});
    return id;
}

void SimWorld::removeScreen(std::uint32_t id) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->screens, [id](const ScreenInfo& screen) { return screen.id == id; });
}

void SimWorld::removeAllScreens() {
    std::lock_guard lock(state_->mutex);
    state_->screens.clear();
}

void SimWorld::setMainScreen(std::optional<std::uint32_t> id) {
    std::lock_guard lock(state_->mutex);
    state_->mainScreen = id;
}

SimWorld::App SimWorld::addApp(std::optional<std::string> bundleIdentifier, std::optional<std::string> localizedName) {
    std::lock_guard lock(state_->mutex);
    return App(state_, state_->addAppLocked(std::move(bundleIdentifier), std::move(localizedName)));
}

SimWorld::App SimWorld::app(ProcessID pid) {
    std::lock_guard lock(state_->mutex);
    state_->appLocked(pid);
    return App(state_, pid);
}

void SimWorld::quitApp(ProcessID pid) {
    std::lock_guard lock(state_->mutex);
    state_->quitLocked(pid);
}

void SimWorld::setFrontmost(std::optional<ProcessID> pid) {
    std::lock_guard lock(state_->mutex);
    if (pid) state_->appLocked(*pid);
    state_->setFrontmostLocked(pid);
}

void SimWorld::setClipboardOwner(std::optional<ProcessID> pid) {
    std::lock_guard lock(state_->mutex);
    if (pid) state_->appLocked(*pid);
    state_->clipboardOwner = pid;
}

void SimWorld::setOwnProcessIdentifier(ProcessID pid) {
    std::lock_guard lock(state_->mutex);
    state_->ownPID = pid;
}

std::size_t SimWorld::frontmostAskedOnMainThread() const {
    std::lock_guard lock(state_->mutex);
    return state_->frontmostAskedOnMainThread;
}

ProcessID SimWorld::ownProcessIdentifier() const {
    std::lock_guard lock(state_->mutex);
    return state_->ownPID;
}

void SimWorld::installApp(const std::string& bundleIdentifier, const std::string& localizedName, URL location) {
    std::lock_guard lock(state_->mutex);
    state_->installed.insert_or_assign(bundleIdentifier,
                                       State::InstalledApp{localizedName, std::move(location), std::nullopt});
}

void SimWorld::setLaunchError(const std::string& bundleIdentifier, std::optional<std::string> detail) {
    std::lock_guard lock(state_->mutex);
    auto found = state_->installed.find(bundleIdentifier);
    if (found == state_->installed.end())
        throw std::logic_error("SimWorld: install the application before giving it a launch error");
    found->second.launchError = std::move(detail);
}

void SimWorld::refuseToOpen(const URL& url) {
    std::lock_guard lock(state_->mutex);
    state_->refusedURLs.push_back(url.absoluteString());
}

void SimWorld::setDesktops(std::uint32_t count, std::uint32_t current) {
    std::lock_guard lock(state_->mutex);
    state_->desktopCount = count;
    state_->currentDesktop = current;
}

std::uint32_t SimWorld::currentDesktop() const {
    std::lock_guard lock(state_->mutex);
    return state_->currentDesktop;
}

void SimWorld::setURLHandler(const std::string& scheme, std::optional<std::string> bundleIdentifier) {
    std::lock_guard lock(state_->mutex);
    state_->urlHandlers[scheme] = std::move(bundleIdentifier);
}

void SimWorld::setTrusted(bool trusted) {
    std::lock_guard lock(state_->mutex);
    state_->trusted = trusted;
}

void SimWorld::setFrameReadable(WindowIdentifier window, bool readable) {
    std::lock_guard lock(state_->mutex);
    if (auto* found = state_->windowLocked(window)) found->readable = readable;
}

void SimWorld::setWindowLayer(WindowIdentifier window, int layer) {
    std::lock_guard lock(state_->mutex);
    if (auto* found = state_->windowLocked(window)) found->layer = layer;
}

void SimWorld::setWindowOnScreen(WindowIdentifier window, bool onScreen) {
    std::lock_guard lock(state_->mutex);
    if (auto* found = state_->windowLocked(window)) found->onScreen = onScreen;
}

void SimWorld::closeWindow(WindowIdentifier window) {
    std::lock_guard lock(state_->mutex);
    auto found = state_->apps.find(window.pid);
    if (found == state_->apps.end()) return;
    auto& app = found->second;
    std::erase_if(app.windows, [&](const State::Window& each) { return each.number == window.number; });
    std::erase(state_->stacking, window);
    if (app.focused == window.number) {
        app.focused.reset();
        // The application's next window in stacking order takes focus.
        for (const auto& id : state_->stacking)
            if (id.pid == window.pid) {
                app.focused = id.number;
                break;
            }
    }
}

void SimWorld::setWindowFrame(WindowIdentifier window, Rect screenFrame) {
    std::lock_guard lock(state_->mutex);
    if (auto* found = state_->windowLocked(window)) found->frame = screenFrame;
}

std::optional<Rect> SimWorld::windowFrame(WindowIdentifier window) const {
    std::lock_guard lock(state_->mutex);
    if (const auto* found = state_->windowLocked(window)) return found->frame;
    return std::nullopt;
}

std::optional<WindowIdentifier> SimWorld::focusedWindow(ProcessID pid) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->apps.find(pid);
    if (found == state_->apps.end() || !found->second.focused) return std::nullopt;
    return WindowIdentifier{pid, *found->second.focused};
}

bool SimWorld::isRunning(ProcessID pid) const {
    std::lock_guard lock(state_->mutex);
    return state_->apps.contains(pid);
}

std::optional<ProcessID> SimWorld::frontmost() const {
    std::lock_guard lock(state_->mutex);
    return state_->frontmost;
}

std::vector<SimWorld::WorkspaceRequest> SimWorld::workspaceRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<SimWorld::AXCall> SimWorld::accessibilityCalls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<SimWorld::AXCall> SimWorld::accessibilityWrites() const {
    std::lock_guard lock(state_->mutex);
    std::vector<AXCall> writes;
    for (const auto& call : state_->calls)
        if (call.written) writes.push_back(call);
    return writes;
}

void SimWorld::clearRecords() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
    state_->calls.clear();
}

std::shared_ptr<Accessibility> SimWorld::accessibility() const { return accessibility_; }
std::shared_ptr<Workspace> SimWorld::workspace() const { return workspace_; }
std::shared_ptr<Screens> SimWorld::screens() const { return screens_; }

SimWorld::Installation::Installation(Installation&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      accessibility_(std::move(other.accessibility_)),
      workspace_(std::move(other.workspace_)),
      screens_(std::move(other.screens_)) {}

SimWorld::Installation::~Installation() {
    if (!active_) return;
    installAccessibility(std::move(accessibility_));
    installWorkspace(std::move(workspace_));
    installScreens(std::move(screens_));
}

SimWorld::Installation SimWorld::installAll() const {
    Installation installation;
    installation.active_ = true;
    // Slots that were empty are emptied again when the installation goes.
    const Backends previous = installedBackends();
    installation.accessibility_ = previous.accessibility;
    installation.workspace_ = previous.workspace;
    installation.screens_ = previous.screens;
    installAccessibility(accessibility_);
    installWorkspace(workspace_);
    installScreens(screens_);
    return installation;
}

}  // namespace pellory::platform
