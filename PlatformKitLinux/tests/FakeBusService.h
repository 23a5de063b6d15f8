#pragma once
// A fake desktop service on a private bus (PrivateBus in FakeLogind.h): it owns `name`, serves
// the object at `path` on a thread of its own until destroyed, and hands each call to the fake's
// handler with the fake's mutex held, so the fake's records need no lock of their own. A fallback
// fake also serves every object below `path` (a service that hands out objects of its own).
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pellory::platform::testing {

class FakeBusService {
public:
    // Answers one method call: sd-bus's handler result (0: not ours, 1 or a reply's result).
    using Handler = std::function<int(sd_bus_message*)>;

    FakeBusService(const std::string& address, const char* name, const char* path, Handler handler,
                   bool fallback = false)
        : handler_(std::move(handler)) {
        int result = sd_bus_new(&bus_);
        if (result >= 0) result = sd_bus_set_address(bus_, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus_, 1);
        if (result >= 0) result = sd_bus_start(bus_);
        if (result >= 0) result = sd_bus_request_name(bus_, name, 0);
        if (result >= 0)
            result = fallback ? sd_bus_add_fallback(bus_, nullptr, path, &FakeBusService::onCall, this)
                              : sd_bus_add_object(bus_, nullptr, path, &FakeBusService::onCall, this);
        if (result < 0) return;
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] {
            for (;;) {
                {
                    std::lock_guard guard(mutex_);
                    while (sd_bus_process(bus_, nullptr) > 0) {}
                }
                pollfd polled[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                                    {stopFd_, POLLIN, 0}};
                ::poll(polled, 2, -1);
                if (polled[1].revents & POLLIN) return;
            }
        });
    }

    ~FakeBusService() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            static_cast<void>(::write(stopFd_, &one, sizeof one));
            thread_.join();
            ::close(stopFd_);
        }
        sd_bus_flush_close_unref(bus_);
    }

    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    bool ready() const { return thread_.joinable(); }

    // Reads the fake's records while no call is being answered.
    template <typename Read>
    auto locked(Read read) {
        std::lock_guard guard(mutex_);
        return read();
    }

    // Uses the fake's own connection (to emit a signal, say) while no call is being answered.
    template <typename Use>
    auto onBus(Use use) {
        std::lock_guard guard(mutex_);
        return use(bus_);
    }

private:
    static int onCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
        return static_cast<FakeBusService*>(userdata)->handler_(message);
    }

    Handler handler_;
    sd_bus* bus_ = nullptr;
    std::mutex mutex_;  // held while the bus is processed
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace pellory::platform::testing
