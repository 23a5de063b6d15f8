#include "PlatformKitLinux/sway/SwaySessionEvents.h"

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/session/SessionEventObservers.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"
#include "PlatformKitLinux/sway/SwayWorkspace.h"

namespace pellory::platform::sway {

// Looking up a program's desktop entry reads files, so it runs on a queue of its own rather than
// holding up the compositor's events; the queue keeps the activations in order.
struct SwaySessionEvents::Activations {
    std::shared_ptr<SwayWorkspace> workspace;
    std::shared_ptr<SessionEventObservers> observers;
    WorkQueue queue{queueLabel, Qos::utility};
    std::optional<ProcessID> lastReported;  // on the queue

    void focused(const View& view) {
        // Focus moving between one program's views is no activation.
        if (lastReported == view.pid) return;
        lastReported = view.pid;
        auto application = workspace->applicationOf(view);
        if (application) application->isActive = true;
        observers->postDidActivateApplication(std::move(application));
    }
};

SwaySessionEvents::SwaySessionEvents(std::shared_ptr<SessionEvents> inner, std::shared_ptr<SwayWorkspace> workspace,
                                     std::shared_ptr<SwayDesktop> desktop)
    : JoinedSessionEvents(std::move(inner)), desktop_(std::move(desktop)), activations_(std::make_shared<Activations>()) {
    activations_->workspace = std::move(workspace);
    activations_->observers = activations();
    std::weak_ptr<Activations> weak = activations_;
    desktop_->setFocusHandler([weak](std::optional<View> view) {
        // Between two views (an empty workspace shown) nothing became active.
        if (!view) return;
        if (auto activations = weak.lock())
            activations->queue.async([activations, view = std::move(*view)] { activations->focused(view); });
    });
}

SwaySessionEvents::~SwaySessionEvents() { desktop_->setFocusHandler(nullptr); }

}  // namespace pellory::platform::sway
