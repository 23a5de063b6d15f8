#pragma once
// The observers of one SessionEvents backend and their delivery on the main queue, shared by the
// backends. The backend learns whenever observers of willSleep or willPowerOff come or go, since
// only then does it need to hold the machine back.
#include <functional>
#include <memory>
#include <optional>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform {

class SessionEventObservers final : public std::enable_shared_from_this<SessionEventObservers> {
public:
    using ApplicationHandler = std::function<void(std::optional<RunningApplication>)>;

    // `willObserversChanged` runs on the thread that connected or disconnected, with no lock held;
    // it should read hasWillObservers() when it acts, since calls from several threads may
    // arrive out of order.
    static std::shared_ptr<SessionEventObservers> make(std::function<void()> willObserversChanged);

    Connection observeWillSleep(std::function<void()> handler);
    Connection observeDidWake(std::function<void()> handler);
    Connection observeWillPowerOff(std::function<void()> handler);
    Connection observeDidActivateApplication(ApplicationHandler handler);

    bool hasWillObservers() const;

    // Each queues one call of the observers connected when it runs on the main queue. `then`
    // runs on the main thread right after those observers.
    void postWillSleep(std::function<void()> then);
    void postDidWake();
    void postWillPowerOff(std::function<void()> then);
    void postDidActivateApplication(std::optional<RunningApplication> application);

private:
    explicit SessionEventObservers(std::function<void()> willObserversChanged);
    Connection observeWill(Signal<>& signal, std::function<void()> handler);

    const std::function<void()> willObserversChanged_;
    Signal<> willSleep_;
    Signal<> didWake_;
    Signal<> willPowerOff_;
    Signal<std::optional<RunningApplication>> didActivateApplication_;
};

}  // namespace pellory::platform
