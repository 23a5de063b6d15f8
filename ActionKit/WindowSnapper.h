#pragma once
// Window snapping: follows a window drag, arms the drop zone under the pointer, reports the frame
// the window would take, and on release hands the zone's command to a window manager. Where the
// compositor tells its window drags (KDE Plasma, GNOME) it follows those; elsewhere it watches the
// left mouse button through a listen-only tap and recognises that the frontmost application's
// focused window is being dragged, reading that window's frame on a work queue of its own, since
// the compositor may take its time. Everything else runs on the main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ActionKit/SnapZone.h"
#include "ActionKit/SnapZoneDetector.h"
#include "ActionKit/WindowManager.h"
#include "CoreKit/foundation/Geometry.h"
#include "CoreKit/input/EventTap.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/events/Event.h"

namespace pellory {

class WindowSnapper {
public:
    // Left mouse down, up and dragged.
    static constexpr std::uint64_t eventMask = 0x46;
    static constexpr double messagingTimeoutSeconds = 0.15;
    // A window whose origin moved no more than this, in both directions, has not been dragged.
    static constexpr double dragSlop = 2;

    explicit WindowSnapper(std::shared_ptr<WindowManager> windows);
    ~WindowSnapper();
    WindowSnapper(const WindowSnapper&) = delete;
    WindowSnapper& operator=(const WindowSnapper&) = delete;

    // Called on the main thread with the frame (screen space) the dragged window would take,
    // whenever the armed zone or the screen under the pointer changes; with nothing when the
    // pointer leaves every zone, when the button is released and when the snapper stops.
    std::function<void(std::optional<Rect>)> onPreview;
    // May change at any time; the next zone update uses it.
    SnapZoneDetector::Configuration configuration{8, 130};

    // Called on the main thread after whyUnavailable() changed while started.
    std::function<void()> onStateChanged;

    WindowManager& windows() { return *windows_; }
    // Whether a drag would snap: the tap runs, or the compositor's drags are followed and it can
    // tell them now.
    bool isRunning() const;
    // Where the compositor's drags are followed but it cannot tell them for now (GNOME without
    // Pellory's extension, a KWin that refused the script that reports them): why, as sentences.
    // Snapping starts by itself once the compositor can tell them. Nothing otherwise.
    const std::optional<std::string>& whyUnavailable() const { return unavailable_; }
    // While it follows the compositor's drags: what that changes on the desktop, if anything.
    std::optional<std::string> note() const;
    // Follows the compositor's window drags where it tells them, else starts the "window-snap" tap;
    // returns at once, and `started` hears, on any thread, whether it could (EventTap::start).
    // Does nothing but answer while either is present.
    void start(EventTap::Started started);
    // The same, waiting for the answer (probes and tests).
    EventTap::StartResult start();
    // Stops and drops the tap, forgets any drag without applying it and hides the preview.
    void stop();

private:
    struct Link;

    void startTap(EventTap::Started started);

    void handle(platform::EventType type, platform::Point screenLocation);
    void handleDrag(const platform::WindowDrag& drag);
    // Reads again whether the compositor can tell its drags, and says so when that changed.
    void updateAvailability();
    void updateZone(platform::Point location);
    // Asks, off the main thread, whether the frontmost window left where it was at the press.
    void askWhetherMoved();
    void apply(SnapZone zone, platform::ProcessID pid, std::uint64_t window = 0);
    void clearDrag();

    std::shared_ptr<WindowManager> windows_;
    std::unique_ptr<EventTap> tap_;
    // The compositor's window drags, while followed.
    std::optional<platform::Connection> drags_;
    std::optional<platform::Connection> availability_;
    // Why the followed drags cannot be told now, as last read.
    std::optional<std::string> unavailable_;
    // The dragged window's program, where the compositor named it.
    platform::ProcessID dragPid_ = 0;
    // The dragged window itself, where the compositor named it (its program's focused one may be another).
    std::uint64_t dragWindow_ = 0;
    std::optional<Rect> dragStartWindowFrame_;
    bool isDraggingWindow_ = false;
    // The tap's drag: the press it belongs to (answers for an earlier press are dropped), where the
    // pointer was last dragged, and whether a look at the window is on its way.
    std::uint64_t press_ = 0;
    std::optional<platform::Point> lastDrag_;
    bool askingFrame_ = false;
    // The window frames the tap's drag compares, read where they may wait for the compositor.
    platform::Answers frames_{"com.veskor.pellory.window-snap", platform::Qos::userInteractive,
                              platform::Answers::Policy::everyAnswer};
    std::optional<SnapZone> armedZone_;
    std::optional<Rect> armedScreen_;
    // Lets the tap thread's queued tasks find the snapper; replaced at every stop, so tasks
    // queued before it find nothing.
    std::shared_ptr<Link> link_;
};

}  // namespace pellory
