#pragma once
// Sleep, wake and power-off as logind announces them on the system bus (sd-bus), read on a thread
// of the backend's own that starts with the first observer. While observers of willSleep or
// willPowerOff exist, it holds a logind delay inhibitor, so the machine waits for them (up to
// logind's limit, five seconds by default) and goes on once they ran; it never blocks sleep or
// power-off. When the bus or logind cannot be reached it logs that once and reports nothing.
// Application activation is not logind's: on X11, x11::X11SessionEvents wraps this backend and
// reports it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PlatformKit/session/SessionEvents.h"

namespace pellory::platform {

class SessionEventObservers;

class LogindSessionEvents final : public SessionEvents {
public:
    static constexpr const char* inhibitorWhat = "sleep:shutdown";
    static constexpr const char* inhibitorWho = "Pellory";
    static constexpr const char* inhibitorWhy = "Saving the note before the machine sleeps or powers off";
    static constexpr const char* threadLabel = "com.veskor.pellory.session-events";

    // Who holds the delay inhibitor and why, as logind lists it.
    struct Inhibitor {
        std::string who = inhibitorWho;
        std::string why = inhibitorWhy;
    };

    // `busAddress`: a D-Bus address to use instead of the system bus.
    explicit LogindSessionEvents(std::optional<std::string> busAddress = std::nullopt);
    LogindSessionEvents(std::optional<std::string> busAddress, Inhibitor inhibitor);
    // Stops the bus thread and gives back the inhibitor.
    ~LogindSessionEvents() override;
    LogindSessionEvents(const LogindSessionEvents&) = delete;
    LogindSessionEvents& operator=(const LogindSessionEvents&) = delete;

    Connection observeWillSleep(std::function<void()> handler) override;
    Connection observeDidWake(std::function<void()> handler) override;
    Connection observeWillPowerOff(std::function<void()> handler) override;
    Connection observeDidActivateApplication(std::function<void(std::optional<RunningApplication>)> handler) override;

private:
    class Bus;
    void start();

    std::shared_ptr<Bus> bus_;
    std::shared_ptr<SessionEventObservers> observers_;
    std::once_flag started_;
};

}  // namespace pellory::platform
