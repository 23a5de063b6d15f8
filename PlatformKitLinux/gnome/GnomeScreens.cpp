#include "PlatformKitLinux/gnome/GnomeScreens.h"

#include <mutex>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

Rect screenRect(const ShellRect& rect, double primaryHeight) {
    return {{static_cast<double>(rect.x), primaryHeight - rect.y - rect.height},
            {static_cast<double>(rect.width), static_cast<double>(rect.height)}};
}

std::vector<ScreenInfo> screensOf(const std::vector<Monitor>& monitors) {
    std::vector<ScreenInfo> screens;
    if (monitors.empty()) return screens;
    const double primaryHeight = monitors.front().geometry.height;
    std::uint32_t id = 0;
    for (const auto& monitor : monitors)
        screens.push_back(
            {++id, screenRect(monitor.geometry, primaryHeight), screenRect(monitor.workArea, primaryHeight)});
    return screens;
}

namespace {

const Logger& panelLog() {
    static const Logger logger("com.veskor.pellory", "gnome");
    return logger;
}

}  // namespace

struct GnomeScreens::State {
    std::weak_ptr<ShellExtension> extension;
    std::mutex mutex;
    std::vector<ScreenInfo> screens;
    int focusedMonitor = -1;
    // The monitors are read here, one reading at a time, so the newest asked lands last.
    WorkQueue queue{"com.veskor.pellory.gnome-screens"};
    // The pointer's place, asked apart so a reading of the monitors never delays it.
    WorkQueue pointerQueue{"com.veskor.pellory.gnome-pointer"};

    static void refresh(const std::weak_ptr<State>& weak) {
        const auto state = weak.lock();
        if (!state) return;
        state->queue.async([weak] {
            const auto alive = weak.lock();
            const auto extension = alive ? alive->extension.lock() : nullptr;
            if (!extension) return;
            const auto monitors = extension->monitors();
            std::lock_guard lock(alive->mutex);
            alive->screens = monitors ? screensOf(*monitors) : std::vector<ScreenInfo>{};
        });
    }
};

GnomeScreens::GnomeScreens(std::shared_ptr<ShellExtension> extension) : state_(std::make_shared<State>()) {
    state_->extension = extension;
    const std::weak_ptr<State> weak = state_;
    extension->listen({.focusChanged =
                           [weak](const ShellWindow& window) {
                               if (const auto state = weak.lock()) {
                                   std::lock_guard lock(state->mutex);
                                   state->focusedMonitor = window.monitor;
                               }
                           },
                       .keyBindingActivated = nullptr,
                       .clipboardChanged = nullptr,
                       .monitorsChanged = [weak] { State::refresh(weak); },
                       .panelPlaced =
                           [](const std::string& title, const ShellRect& frame) {
                               panelLog().debug(
                                   "GNOME Shell placed the panel {public} at {public},{public} "
                                   "({public}x{public})",
                                   title, frame.x, frame.y, frame.width, frame.height);
                           },
                       .readinessChanged = [weak](bool) { State::refresh(weak); }});
}

GnomeScreens::~GnomeScreens() = default;

std::vector<ScreenInfo> GnomeScreens::screens() {
    std::lock_guard lock(state_->mutex);
    return state_->screens;
}

std::optional<ScreenInfo> GnomeScreens::mainScreen() {
    std::lock_guard lock(state_->mutex);
    if (state_->screens.empty()) return std::nullopt;
    const auto focused = static_cast<std::size_t>(state_->focusedMonitor);
    return state_->focusedMonitor >= 0 && focused < state_->screens.size() ? state_->screens[focused]
                                                                           : state_->screens.front();
}

void GnomeScreens::placePanel(const std::string& title, const PanelPlacement& placement) {
    const auto extension = state_->extension.lock();
    // Without the extension the panel is an ordinary window: nothing to ask, and no error per show.
    if (!extension || extension->whyNotReady()) return;
    extension->placePanel(
        title, {.anchor = placement.anchor,
                .marginTop = placement.marginTop,
                .marginRight = placement.marginRight,
                .marginBottom = placement.marginBottom,
                .marginLeft = placement.marginLeft,
                .overBars = placement.overBars,
                .keyboard = placement.keyboard,
                .output = {placement.output.x, placement.output.y, placement.output.width, placement.output.height}});
}

void GnomeScreens::locatePointer(std::function<void(std::optional<Point>)> answer) {
    const auto extension = state_->extension.lock();
    if (!extension || extension->whyNotReady()) {
        answer(std::nullopt);
        return;
    }
    const std::weak_ptr<State> weak = state_;
    state_->pointerQueue.async([weak, answer = std::move(answer)]() mutable {
        std::optional<Point> at;
        const auto alive = weak.lock();
        const auto extension = alive ? alive->extension.lock() : nullptr;
        const auto pointer = extension ? extension->pointer() : ShellResult<ShellPoint>(std::unexpected(ShellError{}));
        if (pointer) {
            std::lock_guard lock(alive->mutex);
            if (!alive->screens.empty())
                at = Point{static_cast<double>(pointer->x),
                           alive->screens.front().frame.size.height - static_cast<double>(pointer->y)};
        }
        mainQueue().async([answer = std::move(answer), at] { answer(at); });
    });
}

}  // namespace pellory::platform::gnome
