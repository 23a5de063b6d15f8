#pragma once
// A desktop's org.freedesktop.ScreenSaver as far as keeping the screen lit goes: Inhibit hands
// out cookies, UnInhibit takes them back; every call is recorded. It answers on a thread of its
// own, on a private bus (PrivateBus in FakeLogind.h), until destroyed.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "PlatformKitLinux/tests/FakeBusService.h"

namespace pellory::platform::testing {

class FakeScreenSaver {
public:
    struct Call {
        std::string member;  // "Inhibit" or "UnInhibit"
        std::string application, reason;
        std::uint32_t cookie = 0;
        friend bool operator==(const Call&, const Call&) = default;
    };

    explicit FakeScreenSaver(const std::string& address)
        : service_(address, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                   [this](sd_bus_message* message) { return onCall(message); }) {}

    bool ready() const { return service_.ready(); }

    std::vector<Call> calls() {
        return service_.locked([this] { return calls_; });
    }

private:
    int onCall(sd_bus_message* message) {
        if (sd_bus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "Inhibit")) {
            const char *application = nullptr, *reason = nullptr;
            if (sd_bus_message_read(message, "ss", &application, &reason) < 0) return -EINVAL;
            const std::uint32_t cookie = nextCookie_++;
            calls_.push_back({"Inhibit", application, reason, cookie});
            return sd_bus_reply_method_return(message, "u", cookie);
        }
        if (sd_bus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "UnInhibit")) {
            std::uint32_t cookie = 0;
            if (sd_bus_message_read(message, "u", &cookie) < 0) return -EINVAL;
            calls_.push_back({"UnInhibit", {}, {}, cookie});
            return sd_bus_reply_method_return(message, "");
        }
        return 0;
    }

    std::vector<Call> calls_;
    std::uint32_t nextCookie_ = 41;
    // Last: it serves until destroyed, and its calls reach the records above.
    FakeBusService service_;
};

}  // namespace pellory::platform::testing
