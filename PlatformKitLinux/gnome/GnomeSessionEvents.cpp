#include "PlatformKitLinux/gnome/GnomeSessionEvents.h"

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/session/SessionEventObservers.h"
#include "PlatformKitLinux/gnome/GnomeWorkspace.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

namespace pellory::platform::gnome {

struct GnomeSessionEvents::State {
    std::shared_ptr<LinuxWorkspace> workspace;
    std::shared_ptr<SessionEventObservers> observers;
    std::optional<ProcessID> lastReported;  // on the queue
    // The application's look-up reads its process and desktop entry, so not on the bus thread;
    // one queue keeps the activations in the order the shell told them.
    WorkQueue queue{"com.veskor.pellory.gnome-activation"};
};

GnomeSessionEvents::GnomeSessionEvents(std::shared_ptr<SessionEvents> inner, std::shared_ptr<ShellExtension> extension,
                                       std::shared_ptr<LinuxWorkspace> workspace)
    : JoinedSessionEvents(std::move(inner)), state_(std::make_shared<State>()) {
    state_->workspace = std::move(workspace);
    state_->observers = activations();
    const std::weak_ptr<State> weakState = state_;
    extension->listen({.focusChanged =
                           [weakState](const ShellWindow& window) {
                               const auto state = weakState.lock();
                               if (!state || window.pid <= 0) return;
                               state->queue.async([weakState, pid = window.pid, appId = window.appId] {
                                   const auto alive = weakState.lock();
                                   if (!alive || alive->lastReported == pid) return;
                                   alive->lastReported = pid;
                                   alive->observers->postDidActivateApplication(
                                       applicationOf(*alive->workspace, pid, appId));
                               });
                           },
                       .keyBindingActivated = nullptr,
                       .clipboardChanged = nullptr,
                       .readinessChanged = nullptr});
}

GnomeSessionEvents::~GnomeSessionEvents() = default;

}  // namespace pellory::platform::gnome
