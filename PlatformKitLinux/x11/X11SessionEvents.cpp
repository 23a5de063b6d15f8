#include "PlatformKitLinux/x11/X11SessionEvents.h"

#include <chrono>

#include "PlatformKit/session/SessionEventObservers.h"
#include "PlatformKitLinux/x11/Desktop.h"
#include "PlatformKitLinux/x11/X11Workspace.h"

namespace pellory::platform::x11 {

X11SessionEvents::X11SessionEvents(std::shared_ptr<SessionEvents> inner, std::shared_ptr<X11Workspace> workspace,
                                   std::shared_ptr<Desktop> desktop)
    : JoinedSessionEvents(std::move(inner)),
      workspace_(std::move(workspace)),
      desktop_(std::move(desktop)),
      queue_(std::make_unique<SerialQueue>("com.veskor.pellory.x11-activation", Qos::utility)) {
    auto& connection = desktop_->connection();
    const xcb_window_t root = connection.root();
    const xcb_atom_t active = desktop_->activeWindowAtom();
    subscription_ = connection.subscribe([this, root, active](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notify.window == root && notify.atom == active) queue_->async([this] { activeWindowChanged(); });
    });
    connection.addEventMask(root, XCB_EVENT_MASK_PROPERTY_CHANGE);
}

X11SessionEvents::~X11SessionEvents() {
    subscription_ = {};
    queue_.reset();
}

void X11SessionEvents::activeWindowChanged() {
    // Between two windows the manager may clear the active window for a moment: nothing became
    // active then.
    const auto active = desktop_->activeWindow(std::chrono::seconds(2));
    if (!active || !*active) return;
    // Watched from here on, so what is read of its owner now is kept for the window commands
    // and the frontmost lookups that follow, on the main thread among them.
    desktop_->watch(**active);
    auto application = workspace_->applicationOf(**active);
    if (application) application->isActive = true;
    const std::optional<ProcessID> pid =
        application ? std::optional<ProcessID>(application->processIdentifier) : std::nullopt;
    // Focus moving between one program's windows is no activation.
    if (pid == lastReported_) return;
    lastReported_ = pid;
    activations()->postDidActivateApplication(std::move(application));
}

}  // namespace pellory::platform::x11
