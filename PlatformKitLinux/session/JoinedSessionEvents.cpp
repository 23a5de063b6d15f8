#include "PlatformKitLinux/session/JoinedSessionEvents.h"

#include "PlatformKit/session/SessionEventObservers.h"

namespace pellory::platform {

JoinedSessionEvents::JoinedSessionEvents(std::shared_ptr<SessionEvents> inner)
    : inner_(std::move(inner)), activations_(SessionEventObservers::make(nullptr)) {}

JoinedSessionEvents::~JoinedSessionEvents() = default;

platform::Connection JoinedSessionEvents::observeWillSleep(std::function<void()> handler) {
    return inner_->observeWillSleep(std::move(handler));
}

platform::Connection JoinedSessionEvents::observeDidWake(std::function<void()> handler) {
    return inner_->observeDidWake(std::move(handler));
}

platform::Connection JoinedSessionEvents::observeWillPowerOff(std::function<void()> handler) {
    return inner_->observeWillPowerOff(std::move(handler));
}

platform::Connection JoinedSessionEvents::observeDidActivateApplication(
    std::function<void(std::optional<RunningApplication>)> handler) {
    auto fromInner = inner_->observeDidActivateApplication(handler);
    auto fromDesktop = activations_->observeDidActivateApplication(std::move(handler));
    return platform::Connection([fromInner, fromDesktop]() mutable {
        fromInner.disconnect();
        fromDesktop.disconnect();
    });
}

}  // namespace pellory::platform
