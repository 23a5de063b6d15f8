#include "ActionKit/WindowSnapper.h"

#include <cmath>
#include <stdexcept>

#include "ActionKit/ScreenSnapshot.h"
#include "ActionKit/WindowLayout.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/screens/Screens.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

// The frontmost application's focused window's frame (screen space); never our own. Asks the
// compositor: off the main thread.
std::optional<Rect> frontmostWindowFrame() {
    auto workspace = platform::workspace();
    auto frontmost = workspace->frontmostApplication();
    if (!frontmost || frontmost->processIdentifier == workspace->ownProcessIdentifier()) return std::nullopt;
    auto accessibility = platform::accessibility();
    auto app = platform::AXElement::application(frontmost->processIdentifier);
    app.setMessagingTimeout(WindowSnapper::messagingTimeoutSeconds);
    auto window = accessibility->focusedWindow(app);
    if (!window) return std::nullopt;
    const auto frame = accessibility->frame(*window);
    if (!frame) return std::nullopt;
    return WindowLayout::cocoaFrame(*frame, WindowLayout::primaryDisplayHeight());
}

}  // namespace

// Read and cleared on the main thread only.
struct WindowSnapper::Link {
    WindowSnapper* snapper = nullptr;
};

WindowSnapper::WindowSnapper(std::shared_ptr<WindowManager> windows)
    : windows_(std::move(windows)), link_(std::make_shared<Link>(Link{this})) {}

WindowSnapper::~WindowSnapper() {
    link_->snapper = nullptr;
    if (drags_) drags_->disconnect();
    if (availability_) availability_->disconnect();
    if (tap_) tap_->stop();
}

bool WindowSnapper::isRunning() const { return (drags_ && !unavailable_) || (tap_ && tap_->isRunning()); }

EventTap::StartResult WindowSnapper::start() {
    return EventTap::startAndWait([this](EventTap::Started started) { start(std::move(started)); });
}

void WindowSnapper::start(EventTap::Started started) {
    if (drags_) {
        if (started) started({});
        return;
    }
    // A tap whose making failed tries again; a running one answers at once.
    if (tap_) return startTap(std::move(started));
    std::weak_ptr<Link> weakLink = link_;
    // The compositor's own account of a drag needs no access to the input devices, names the
    // window and places the pointer on the screens.
    auto drags = platform::events()->observeWindowDrags([weakLink](const platform::WindowDrag& drag) {
        if (weakLink.expired()) return;
        platform::mainQueue().async([weakLink, drag]() {
            auto link = weakLink.lock();
            if (link && link->snapper) link->snapper->handleDrag(drag);
        });
    });
    if (drags) {
        drags_ = std::move(*drags);
        // The compositor may not tell drags for now, and start or stop telling them at any time.
        availability_ = platform::events()->observeWindowDragAvailability([weakLink] {
            if (weakLink.expired()) return;
            platform::mainQueue().async([weakLink] {
                auto link = weakLink.lock();
                if (link && link->snapper) link->snapper->updateAvailability();
            });
        });
        unavailable_ = platform::events()->whyWindowDragsUnavailable();
        if (unavailable_)
            Log::action().error("Window snapping is unavailable: {public}", *unavailable_);
        else
            Log::action().info("Window snapping started, following the compositor's window drags");
        if (started) started({});
        return;
    }
    auto handler = [weakLink](platform::EventType type, platform::Event& event) {
        if (weakLink.expired()) return true;
        const platform::Point location = event.location;
        platform::mainQueue().async([weakLink, type, location]() {
            auto link = weakLink.lock();
            if (link && link->snapper) link->snapper->handle(type, location);
        });
        return true;
    };
    tap_ = std::make_unique<EventTap>("window-snap", eventMask, platform::TapOptions::listenOnly, std::move(handler));
    startTap(std::move(started));
}

void WindowSnapper::startTap(EventTap::Started started) {
    // A start while the tap runs or is being made hears that start's answer, and says nothing.
    const bool alreadyStarted = tap_->isRunning();
    tap_->start([started = std::move(started), alreadyStarted](EventTap::StartResult result) {
        if (result && !alreadyStarted) Log::action().info("Window snapping started");
        if (started) started(std::move(result));
    });
}

void WindowSnapper::stop() {
    if (drags_) {
        drags_->disconnect();
        drags_.reset();
    }
    if (availability_) {
        availability_->disconnect();
        availability_.reset();
    }
    const bool wasUnavailable = unavailable_.has_value();
    unavailable_.reset();
    if (tap_) {
        if (tap_->isRunning()) tap_->stop();
        tap_.reset();
    }
    // Events the tap saw before it stopped may still wait on the main queue: they lose the
    // snapper, so no late press or drop acts once snapping is off.
    link_->snapper = nullptr;
    link_ = std::make_shared<Link>(Link{this});
    clearDrag();
    if (onPreview) onPreview(std::nullopt);
    Log::action().info("Window snapping stopped");
    if (wasUnavailable && onStateChanged) onStateChanged();
}

void WindowSnapper::updateAvailability() {
    if (!drags_) return;
    auto why = platform::events()->whyWindowDragsUnavailable();
    if (why == unavailable_) return;
    unavailable_ = std::move(why);
    if (unavailable_) {
        // A drag under way is not told to its end.
        clearDrag();
        if (onPreview) onPreview(std::nullopt);
        Log::action().error("Window snapping is unavailable: {public}", *unavailable_);
    } else {
        Log::action().info("Window snapping started, following the compositor's window drags");
    }
    if (onStateChanged) onStateChanged();
}

std::optional<std::string> WindowSnapper::note() const {
    if (!drags_ || unavailable_) return std::nullopt;
    return platform::events()->windowDragsNote();
}

void WindowSnapper::clearDrag() {
    dragStartWindowFrame_.reset();
    isDraggingWindow_ = false;
    armedZone_.reset();
    armedScreen_.reset();
    dragPid_ = 0;
    dragWindow_ = 0;
    ++press_;
    lastDrag_.reset();
    askingFrame_ = false;
}

void WindowSnapper::handleDrag(const platform::WindowDrag& drag) {
    switch (drag.phase) {
    case platform::WindowDrag::Phase::began: clearDrag(); [[fallthrough]];
    case platform::WindowDrag::Phase::moved:
        isDraggingWindow_ = true;
        if (drag.pid != 0) dragPid_ = drag.pid;
        if (drag.window != 0) dragWindow_ = drag.window;
        updateZone(drag.pointer);
        break;
    case platform::WindowDrag::Phase::ended:
        if (isDraggingWindow_ && armedZone_) apply(*armedZone_, dragPid_, dragWindow_);
        clearDrag();
        if (onPreview) onPreview(std::nullopt);
        break;
    }
}

void WindowSnapper::handle(platform::EventType type, platform::Point screenLocation) {
    switch (type) {
    case platform::EventTypes::leftMouseDown: {
        clearDrag();
        const auto press = press_;
        frames_.ask([] { return frontmostWindowFrame(); },
                    [this, press](std::optional<Rect> frame) {
                        if (press != press_) return;
                        dragStartWindowFrame_ = frame;
                        if (lastDrag_ && !askingFrame_) askWhetherMoved();
                    });
        break;
    }
    case platform::EventTypes::leftMouseDragged:
        lastDrag_ = screenLocation;
        if (isDraggingWindow_)
            updateZone(screenLocation);
        else if (dragStartWindowFrame_ && !askingFrame_)
            askWhetherMoved();
        break;
    case platform::EventTypes::leftMouseUp:
        if (isDraggingWindow_ && armedZone_) apply(*armedZone_, 0);
        clearDrag();
        if (onPreview) onPreview(std::nullopt);
        break;
    default: break;
    }
}

void WindowSnapper::askWhetherMoved() {
    askingFrame_ = true;
    const auto press = press_;
    frames_.ask([] { return frontmostWindowFrame(); },
                [this, press](std::optional<Rect> current) {
                    if (press != press_) return;
                    askingFrame_ = false;
                    if (!current || !dragStartWindowFrame_ || !lastDrag_ || isDraggingWindow_) return;
                    // The pointer moves but the window does not: a selection, a scroll bar.
                    if (std::abs(current->origin.x - dragStartWindowFrame_->origin.x) <= dragSlop &&
                        std::abs(current->origin.y - dragStartWindowFrame_->origin.y) <= dragSlop)
                        return;
                    isDraggingWindow_ = true;
                    updateZone(*lastDrag_);
                });
}

void WindowSnapper::updateZone(platform::Point location) {
    if (!platform::mainQueue().isMainThread())
        throw std::logic_error("WindowSnapper::updateZone runs on the main thread");
    auto screens = platform::screens();
    auto list = screens->screens();
    const double primaryHeight = list.empty() ? 0 : list.front().frame.size.height;
    const platform::Point p{location.x, primaryHeight - location.y};

    std::optional<platform::ScreenInfo> under;
    for (const auto& screen : list)
        if (screen.frame.contains(p)) {
            under = screen;
            break;
        }
    if (!under) under = screens->mainScreen();
    if (!under) return;

    const Rect visible = under->visibleFrame;
    auto zone = SnapZoneDetector::zone(p, visible, configuration);
    if (zone == armedZone_ && armedScreen_ == visible) return;
    armedZone_ = zone;
    armedScreen_ = visible;
    if (!onPreview) return;
    if (!zone)
        onPreview(std::nullopt);
    else
        onPreview(WindowLayout::frame(windowCommand(*zone), visible, Size{}));
}

void WindowSnapper::apply(SnapZone zone, platform::ProcessID pid, std::uint64_t window) {
    if (pid == platform::workspace()->ownProcessIdentifier()) return;
    Log::action().info("Snapping to {public}", displayName(zone));
    ScreenSnapshot screens = ScreenSnapshot::current();
    // The window goes to the screen whose preview was shown; only when that screen has gone
    // since does the manager choose among all of them.
    if (armedScreen_) {
        for (const auto& visible : screens.visibleFrames)
            if (visible == *armedScreen_) {
                screens.visibleFrames = {visible};
                break;
            }
    }
    // Without the dragging program's own word, the frontmost one is asked on the window queue:
    // the compositor may take its time.
    if (pid == 0)
        windows_->applyToFrontmost(windowCommand(zone), std::move(screens));
    else
        windows_->apply(windowCommand(zone), pid, std::move(screens), window);
}

}  // namespace pellory
