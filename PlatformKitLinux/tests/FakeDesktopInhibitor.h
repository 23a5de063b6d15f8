#pragma once
// A desktop's sleep inhibitor on a private bus (PrivateBus in FakeLogind.h): GNOME's session
// manager (Inhibit(app, toplevel, reason, flags), Uninhibit) or the freedesktop PowerManagement
// inhibit (Inhibit(app, reason), UnInhibit). Inhibit hands out cookies; every call is recorded.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "PlatformKitLinux/tests/FakeBusService.h"

namespace pellory::platform::testing {

class FakeDesktopInhibitor {
public:
    enum class Kind { gnomeSession, powerManagement };

    struct Call {
        std::string member;  // "Inhibit", or the release's own name
        std::string application, reason;
        std::uint32_t flags = 0;  // GNOME's only
        std::uint32_t cookie = 0;
        friend bool operator==(const Call&, const Call&) = default;
    };

    FakeDesktopInhibitor(const std::string& address, Kind kind)
        : kind_(kind),
          interface_(kind == Kind::gnomeSession ? "org.gnome.SessionManager"
                                                : "org.freedesktop.PowerManagement.Inhibit"),
          service_(
              address, kind == Kind::gnomeSession ? "org.gnome.SessionManager" : "org.freedesktop.PowerManagement",
              kind == Kind::gnomeSession ? "/org/gnome/SessionManager" : "/org/freedesktop/PowerManagement/Inhibit",
              [this](sd_bus_message* message) { return onCall(message); }) {}

    bool ready() const { return service_.ready(); }

    std::vector<Call> calls() {
        return service_.locked([this] { return calls_; });
    }

private:
    int onCall(sd_bus_message* message) {
        const char* release = kind_ == Kind::gnomeSession ? "Uninhibit" : "UnInhibit";
        if (sd_bus_message_is_method_call(message, interface_.c_str(), "Inhibit")) {
            const char *application = nullptr, *reason = nullptr;
            std::uint32_t toplevel = 0, flags = 0;
            const int read = kind_ == Kind::gnomeSession
                                 ? sd_bus_message_read(message, "susu", &application, &toplevel, &reason, &flags)
                                 : sd_bus_message_read(message, "ss", &application, &reason);
            if (read < 0) return -EINVAL;
            const std::uint32_t cookie = nextCookie_++;
            calls_.push_back({"Inhibit", application, reason, flags, cookie});
            return sd_bus_reply_method_return(message, "u", cookie);
        }
        if (sd_bus_message_is_method_call(message, interface_.c_str(), release)) {
            std::uint32_t cookie = 0;
            if (sd_bus_message_read(message, "u", &cookie) < 0) return -EINVAL;
            calls_.push_back({release, {}, {}, 0, cookie});
            return sd_bus_reply_method_return(message, "");
        }
        return 0;
    }

    const Kind kind_;
    const std::string interface_;
    std::vector<Call> calls_;
    std::uint32_t nextCookie_ = 7;
    // Last: it serves until destroyed, and its calls reach the records above.
    FakeBusService service_;
};

}  // namespace pellory::platform::testing
