#pragma once
// A connection that belongs to a run loop of its own: opened, served and closed on that thread,
// so the object that follows a service never waits on the bus from another.
#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKitLinux/dbus/Bus.h"

namespace pellory::platform::dbus {

class LoopedBus {
public:
    explicit LoopedBus(std::shared_ptr<RunLoop> loop) : loop_(std::move(loop)) {}
    LoopedBus(const LoopedBus&) = delete;
    LoopedBus& operator=(const LoopedBus&) = delete;

    RunLoop& loop() const { return *loop_; }

    // On the loop: the user's bus, or the one at `address`; 0, or the negative errno.
    int open(const std::optional<std::string>& address);
    // On the loop, before the service is asked, so a change in between is not missed.
    void match(const char* sender, const char* path, const char* interface, const char* member,
               sd_bus_message_handler_t handler, void* userdata);
    // On the loop: handles what the bus sends from now on, and what it sent already.
    void serve();
    void process();
    // The connection, on the loop; null until opened and after it was closed.
    sd_bus* bus() const { return bus_; }

    // Closes the connection on its own thread, runs `last` there, then lets the thread end; the
    // caller does not wait. `holder` keeps this connection alive until then.
    void endOnItsLoop(std::shared_ptr<void> holder, std::function<void()> last = {});

    // For tests: returns once the loop has handled what the bus sent before a round trip made now.
    // Never on the program's main thread.
    void waitUntilIdle();

private:
    std::shared_ptr<RunLoop> loop_;
    // The loop's own.
    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> matches_;
    Connection readable_;
};

}  // namespace pellory::platform::dbus
