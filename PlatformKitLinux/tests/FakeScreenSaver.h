#pragma once
// A desktop's org.freedesktop.ScreenSaver as far as keeping the screen lit goes: Inhibit hands
// out cookies, UnInhibit takes them back; every call is recorded. It answers on a thread of its
// own, on a private bus (PrivateBus in FakeLogind.h), until destroyed.
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellory::platform::testing {

class FakeScreenSaver {
public:
    struct Call {
        std::string member;  // "Inhibit" or "UnInhibit"
        std::string application, reason;
        std::uint32_t cookie = 0;
        friend bool operator==(const Call&, const Call&) = default;
    };

    explicit FakeScreenSaver(const std::string& address) {
        int result = sd_bus_new(&bus_);
        if (result >= 0) result = sd_bus_set_address(bus_, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus_, 1);
        if (result >= 0) result = sd_bus_start(bus_);
        if (result >= 0) result = sd_bus_request_name(bus_, "org.freedesktop.ScreenSaver", 0);
        if (result >= 0)
            result = sd_bus_add_object(bus_, nullptr, "/org/freedesktop/ScreenSaver", &FakeScreenSaver::onCall, this);
        ready_ = result >= 0;
        if (!ready_) return;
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

    ~FakeScreenSaver() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            static_cast<void>(::write(stopFd_, &one, sizeof one));
            thread_.join();
            ::close(stopFd_);
        }
        sd_bus_flush_close_unref(bus_);
    }

    bool ready() const { return ready_; }

    std::vector<Call> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    static int onCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<FakeScreenSaver*>(userdata);
        if (sd_bus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "Inhibit")) {
            const char *application = nullptr, *reason = nullptr;
            if (sd_bus_message_read(message, "ss", &application, &reason) < 0) return -EINVAL;
            const std::uint32_t cookie = self.nextCookie_++;
            self.calls_.push_back({"Inhibit", application, reason, cookie});
            return sd_bus_reply_method_return(message, "u", cookie);
        }
        if (sd_bus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "UnInhibit")) {
            std::uint32_t cookie = 0;
            if (sd_bus_message_read(message, "u", &cookie) < 0) return -EINVAL;
            self.calls_.push_back({"UnInhibit", {}, {}, cookie});
            return sd_bus_reply_method_return(message, "");
        }
        return 0;
    }

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::mutex mutex_;  // held while the bus is processed
    std::vector<Call> calls_;
    std::uint32_t nextCookie_ = 41;
    std::thread thread_;
    int stopFd_ = -1;
};

}  // namespace pellory::platform::testing
