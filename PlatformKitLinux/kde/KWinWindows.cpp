#include "PlatformKitLinux/kde/KWinWindows.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/session/SessionEventObservers.h"
#include "PlatformKit/workspace/WindowedApplications.h"

namespace pellory::platform::kde {

namespace {

const Logger& kdeWindowsLog() {
    static const Logger logger("com.veskor.pellory", "kde-windows");
    return logger;
}

// An answer's "done"; false, with a note, where it is no boolean.
bool doneIn(const nlohmann::json& answer) {
    const auto done = decodeKWinDone(answer);
    if (!done) kdeWindowsLog().notice("{public}", done.error());
    return done.value_or(false);
}

// How long a move waits for the window's program to take its new size before the frame is read
// back; a program that keeps its size (its own limits) answers no sooner.
constexpr auto kwinSettleBound = std::chrono::milliseconds(1000);
constexpr auto kwinQuitBound = std::chrono::milliseconds(5000);
constexpr auto kwinListBound = std::chrono::milliseconds(2000);
// A window made active by a script may become so only when KWin next runs its loop.
constexpr auto kwinActivationBound = std::chrono::milliseconds(2000);
// A window just shown reaches KWin first: its mapping is in the wait too.
constexpr auto kwinPresentBound = std::chrono::milliseconds(3000);

std::chrono::milliseconds kwinBoundOf(const AXElement& element) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(element.messagingTimeout),
                    std::chrono::milliseconds(1));
}

AXError kwinAXError(AXError::Code code) { return AXError{code}; }

// A script that did not answer in time and a closed connection both leave the command undone.
AXError kwinBusError(const std::string&) { return kwinAXError(AXError::Code::cannotComplete); }

ScreenInfo kwinScreenInfo(const KWinScreen& screen, const ScreenOrigin& origin, std::uint32_t id) {
    // y up from the first screen's bottom-left.
    const auto flip = [&](const Rect& rect) {
        return Rect{
            {rect.origin.x - origin.topLeft.x, origin.topLeft.y + origin.height - (rect.origin.y + rect.size.height)},
            rect.size};
    };
    return ScreenInfo{id, flip(screen.frame), flip(screen.clientArea)};
}

}  // namespace

ScreenOrigin ScreenOrigin::of(const KWinState& state) {
    if (state.screens.empty()) return {};
    const auto& first = state.screens.front().frame;
    return ScreenOrigin{first.origin, first.size.height};
}

KWinAccessibility::KWinAccessibility(std::shared_ptr<KWinBus> bus, std::shared_ptr<WindowNumbers> numbers)
    : bus_(std::move(bus)), numbers_(std::move(numbers)) {}

AXResult<AXElement> KWinAccessibility::focusedWindow(const AXElement& application) {
    const auto answer = bus_->run({{"command", "focused"}, {"pid", application.pid}}, kwinBoundOf(application));
    if (!answer) return std::unexpected(kwinBusError(answer.error()));
    const auto window = KWinWindow::from(answer->value("window", nlohmann::json()));
    if (!window) return std::unexpected(kwinAXError(AXError::Code::noValue));
    AXElement element = application;
    element.windowNumber = numbers_->number(window->id);
    return element;
}

AXResult<KWinWindow> KWinAccessibility::readWindow(const AXElement& window) {
    const auto id = numbers_->id(window.windowNumber);
    if (window.isApplication() || !id) return std::unexpected(kwinAXError(AXError::Code::invalidElement));
    const auto answer = bus_->run({{"command", "frame"}, {"window", *id}}, kwinBoundOf(window));
    if (!answer) return std::unexpected(kwinBusError(answer.error()));
    auto found = KWinWindow::from(answer->value("window", nlohmann::json()));
    if (!found) return std::unexpected(kwinAXError(AXError::Code::invalidElement));
    return *found;
}

AXResult<Point> KWinAccessibility::position(const AXElement& window) {
    const auto found = readWindow(window);
    if (!found) return std::unexpected(found.error());
    const auto origin = ScreenOrigin::of(bus_->state());
    return Point{found->frame.origin.x - origin.topLeft.x, found->frame.origin.y - origin.topLeft.y};
}

AXResult<Size> KWinAccessibility::size(const AXElement& window) {
    const auto found = readWindow(window);
    if (!found) return std::unexpected(found.error());
    return found->frame.size;
}

AXResult<Rect> KWinAccessibility::frame(const AXElement& window) {
    const auto found = readWindow(window);
    if (!found) return std::unexpected(found.error());
    const auto origin = ScreenOrigin::of(bus_->state());
    return Rect{Point{found->frame.origin.x - origin.topLeft.x, found->frame.origin.y - origin.topLeft.y},
                found->frame.size};
}

AXResult<void> KWinAccessibility::change(const AXElement& window, const nlohmann::json& frame) {
    const auto id = numbers_->id(window.windowNumber);
    if (window.isApplication() || !id) return std::unexpected(kwinAXError(AXError::Code::invalidElement));
    const auto bound =
        std::min(kwinBoundOf(window), std::chrono::duration_cast<std::chrono::milliseconds>(kwinSettleBound));
    const auto answer = bus_->run({{"command", "setFrame"}, {"window", *id}, {"frame", frame}}, bound);
    if (answer) {
        if (!KWinWindow::from(answer->value("window", nlohmann::json())))
            return std::unexpected(kwinAXError(AXError::Code::invalidElement));
        return {};
    }
    // The program kept another size: the window is where it could go.
    const auto after = readWindow(window);
    if (!after) return std::unexpected(after.error());
    return {};
}

AXResult<void> KWinAccessibility::setPosition(const AXElement& window, Point position) {
    const auto origin = ScreenOrigin::of(bus_->state());
    return change(window, {{"x", position.x + origin.topLeft.x}, {"y", position.y + origin.topLeft.y}});
}

AXResult<void> KWinAccessibility::setSize(const AXElement& window, Size size) {
    return change(window, {{"width", size.width}, {"height", size.height}});
}

AXResult<void> KWinAccessibility::setFrame(const AXElement& window, Rect frame) {
    const auto origin = ScreenOrigin::of(bus_->state());
    return change(window, {{"x", frame.origin.x + origin.topLeft.x},
                           {"y", frame.origin.y + origin.topLeft.y},
                           {"width", frame.size.width},
                           {"height", frame.size.height}});
}

KWinScreens::KWinScreens(std::shared_ptr<KWinBus> bus)
    : bus_(std::move(bus)), pointerQueue_(std::make_shared<WorkQueue>("com.veskor.pellory.kwin-pointer")) {}

void KWinScreens::locatePointer(std::function<void(std::optional<Point>)> answer) {
    pointerQueue_->async([weak = std::weak_ptr<KWinBus>(bus_), answer = std::move(answer)]() mutable {
        std::optional<Point> at;
        if (const auto bus = weak.lock()) {
            const auto answered = bus->run({{"command", "pointer"}}, pointerBound);
            const auto origin = ScreenOrigin::of(bus->state());
            if (answered && answered->contains("x") && answered->contains("y") && origin.height > 0)
                at = Point{answered->value("x", 0.0) - origin.topLeft.x,
                           origin.topLeft.y + origin.height - answered->value("y", 0.0)};
        }
        mainQueue().async([answer = std::move(answer), at] { answer(at); });
    });
}

std::vector<ScreenInfo> KWinScreens::screens() {
    const auto state = bus_->state();
    const auto origin = ScreenOrigin::of(state);
    std::vector<ScreenInfo> found;
    for (std::size_t i = 0; i < state.screens.size(); ++i)
        found.push_back(kwinScreenInfo(state.screens[i], origin, static_cast<std::uint32_t>(i + 1)));
    return found;
}

std::optional<ScreenInfo> KWinScreens::mainScreen() {
    const auto state = bus_->state();
    if (state.screens.empty()) return std::nullopt;
    std::size_t index = 0;
    if (state.active && state.active->screen >= 0 &&
        static_cast<std::size_t>(state.active->screen) < state.screens.size())
        index = static_cast<std::size_t>(state.active->screen);
    return kwinScreenInfo(state.screens[index], ScreenOrigin::of(state), static_cast<std::uint32_t>(index + 1));
}

KWinWorkspace::KWinWorkspace(std::shared_ptr<Workspace> base, std::shared_ptr<KWinBus> bus,
                             std::shared_ptr<WindowNumbers> numbers,
                             std::function<std::optional<RunningApplication>(const KWinWindow&)> application)
    : base_(std::move(base)),
      bus_(std::move(bus)),
      numbers_(std::move(numbers)),
      application_(std::move(application)) {}

std::vector<RunningApplication> KWinWorkspace::runningApplications(const std::string& bundleIdentifier) {
    auto running = base_->runningApplications();
    // A program with a window is the entry KWin matched the window to.
    std::vector<RunningApplication> windowed;
    if (application_) {
        const auto answer = bus_->run({{"command", "applicationWindows"}}, kwinListBound);
        std::set<ProcessID> seen;
        for (const auto& described : answer ? answer->value("windows", nlohmann::json::array()) : nlohmann::json()) {
            const auto window = KWinWindow::from(described);
            // The most recent window of each process.
            if (!window || window->pid <= 0 || window->desktopFileName.empty() || !seen.insert(window->pid).second)
                continue;
            auto application = application_(*window);
            if (application && application->bundleIdentifier) windowed.push_back(std::move(*application));
        }
    }
    return windowedApplications(bundleIdentifier, std::move(running), std::move(windowed));
}

std::optional<RunningApplication> KWinWorkspace::frontmostApplication() {
    auto application = bus_->state().activeApplication;
    if (application) application->isActive = true;
    return application;
}

std::optional<ProcessID> KWinWorkspace::frontmostProcessIdentifier() {
    const auto state = bus_->state();
    if (!state.active) return std::nullopt;
    return state.active->pid;
}

bool KWinWorkspace::activate(ProcessID pid) {
    if (!base_->isRunning(pid)) return false;
    // KWin answers once the window is the active one, so a window command after this acts on it.
    const auto answer = bus_->run({{"command", "activate"}, {"pid", pid}}, kwinActivationBound);
    if (!answer) {
        kdeWindowsLog().error("KWin did not activate process {public}: {public}", pid, answer.error());
        return false;
    }
    const bool done = doneIn(*answer);
    if (!done) kdeWindowsLog().info("KWin could not activate process {public}: it has no window.", pid);
    return done;
}

bool KWinWorkspace::bringOwnWindowForward(const OwnWindow& window) {
    const auto answer = bus_->run(
        {{"command", "present"}, {"pid", base_->ownProcessIdentifier()}, {"caption", window.title}},
        kwinPresentBound);
    if (!answer) {
        kdeWindowsLog().error("KWin did not bring the window {public} forward: {public}", window.title, answer.error());
        return false;
    }
    return doneIn(*answer);
}

bool KWinWorkspace::terminate(ProcessID pid) {
    if (!base_->isRunning(pid)) return false;
    // True only when KWin asked at least one of its windows to close. Asked off the main thread, so
    // a busy KWin is given the time to answer rather than taken for a refusal.
    const auto answer = bus_->run({{"command", "close"}, {"pid", pid}}, kwinQuitBound);
    if (!answer) {
        kdeWindowsLog().error("KWin did not ask process {public} to quit: {public}", pid, answer.error());
        return false;
    }
    return doneIn(*answer);
}

bool KWinWorkspace::showAdjacentDesktop(int step) {
    // KWin answers once it switched, or that it has no other desktop to show.
    const auto answer = bus_->run({{"command", "desktop"}, {"step", step}}, kwinSettleBound);
    if (!answer) {
        kdeWindowsLog().error("KWin did not show another desktop: {public}", answer.error());
        return false;
    }
    const bool done = doneIn(*answer);
    if (!done) kdeWindowsLog().info("KWin has no other desktop to show.");
    return done;
}

std::vector<WindowInfo> KWinWorkspace::onScreenWindows() {
    const auto answer = bus_->run({{"command", "windows"}}, kwinListBound);
    if (!answer) return {};
    const auto state = bus_->state();
    const auto origin = ScreenOrigin::of(state);
    std::vector<WindowInfo> windows;
    for (const auto& described : answer->value("windows", nlohmann::json::array())) {
        const auto window = KWinWindow::from(described);
        if (!window || window->desktop) continue;
        const auto& frame = window->frame;
        windows.push_back(WindowInfo{
            .number = numbers_->number(window->id),
            .ownerPID = window->pid,
            .ownerName = window->resourceClass.empty() ? std::nullopt : std::optional(window->resourceClass),
            .bounds = Rect{{frame.origin.x - origin.topLeft.x,
                            origin.topLeft.y + origin.height - (frame.origin.y + frame.size.height)},
                           frame.size},
            .layer = window->dock ? 20 : 0,
        });
    }
    return windows;
}

KWinSessionEvents::KWinSessionEvents(std::shared_ptr<SessionEvents> inner, const std::shared_ptr<KWinBus>& bus)
    : JoinedSessionEvents(std::move(inner)), bus_(bus) {
    // Focus moving between one program's windows is no activation.
    bus_->setStateHandler(
        [observers = activations(), last = std::optional<ProcessID>()](const KWinState& state) mutable {
            if (!state.active) return;
            if (last == state.active->pid) return;
            last = state.active->pid;
            auto application = state.activeApplication;
            if (application) application->isActive = true;
            observers->postDidActivateApplication(std::move(application));
        });
}

KWinSessionEvents::~KWinSessionEvents() { bus_->setStateHandler(nullptr); }

}  // namespace pellory::platform::kde
