#include "PlatformKitLinux/power/DesktopSleepInhibitor.h"

#include <systemd/sd-bus.h>

#include <utility>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/dbus/Bus.h"

namespace pellory::platform {

namespace {

struct DesktopService {
    const char* name;
    const char* path;
    const char* interface;
    const char* release;  // the method that takes a cookie back
    const char* shownAs;  // in sentences
};

constexpr DesktopService gnomeSessionService{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                             "org.gnome.SessionManager", "Uninhibit", "GNOME's session manager"};
constexpr DesktopService powerManagementService{
    "org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
    "org.freedesktop.PowerManagement.Inhibit", "UnInhibit", "the desktop's power manager"};

// A desktop that hangs must not hold keep awake's queue long.
constexpr std::uint64_t desktopCallTimeoutUsec = 3'000'000;

const Logger& desktopInhibitLog() {
    static const Logger logger("com.veskor.pellory", "awake");
    return logger;
}

const DesktopService& desktopServiceOf(DesktopSleepInhibitor::Service service) {
    return service == DesktopSleepInhibitor::Service::gnomeSession ? gnomeSessionService : powerManagementService;
}

class DesktopHold final : public DesktopSleepInhibitor::Hold {
public:
    DesktopHold(sd_bus* bus, DesktopSleepInhibitor::Service service, std::uint32_t cookie)
        : bus_(bus), service_(service), cookie_(cookie) {}
    ~DesktopHold() override {
        const auto& called = desktopServiceOf(service_);
        // Closing the connection gives it back too; asking first keeps a desktop that holds on to
        // it from showing it meanwhile.
        if (sd_bus_call_method(bus_, called.name, called.path, called.interface, called.release, nullptr, nullptr, "u",
                               cookie_) < 0)
            desktopInhibitLog().error("{public} did not take back its inhibition", called.shownAs);
        sd_bus_flush_close_unref(bus_);
    }
    DesktopHold(const DesktopHold&) = delete;
    DesktopHold& operator=(const DesktopHold&) = delete;

    DesktopSleepInhibitor::Service service() const override { return service_; }

private:
    sd_bus* bus_;
    DesktopSleepInhibitor::Service service_;
    std::uint32_t cookie_;
};

// The cookie `service` handed out, or why none: nothing in `missing` when nobody owns its name.
std::optional<std::uint32_t> inhibitThrough(sd_bus* bus, DesktopSleepInhibitor::Service service,
                                            const std::string& application, const std::string& reason,
                                            bool keepsDisplayOn, bool& missing, std::string& why) {
    const auto& called = desktopServiceOf(service);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = 0;
    if (service == DesktopSleepInhibitor::Service::gnomeSession) {
        const std::uint32_t flags =
            DesktopSleepInhibitor::gnomeSuspendFlag | (keepsDisplayOn ? DesktopSleepInhibitor::gnomeIdleFlag : 0U);
        result = sd_bus_call_method(bus, called.name, called.path, called.interface, "Inhibit", &error, &reply, "susu",
                                    application.c_str(), std::uint32_t{0}, reason.c_str(), flags);
    } else {
        result = sd_bus_call_method(bus, called.name, called.path, called.interface, "Inhibit", &error, &reply, "ss",
                                    application.c_str(), reason.c_str());
    }
    std::optional<std::uint32_t> cookie;
    missing = false;
    if (result < 0) {
        missing = dbus::isMissingService(&error);
        if (sd_bus_error_is_set(&error) && error.message != nullptr && *error.message != '\0')
            why = std::string(called.shownAs) + " refused (" + error.message + ")";
        else
            why = std::string(called.shownAs) + " could not be asked (" + dbus::errnoText(-result) + ")";
    } else {
        std::uint32_t answer = 0;
        if (sd_bus_message_read(reply, "u", &answer) >= 0)
            cookie = answer;
        else
            why = std::string(called.shownAs) + " answered without a cookie";
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return cookie;
}

}  // namespace

DesktopSleepInhibitor::DesktopSleepInhibitor(std::optional<std::string> sessionBusAddress)
    : sessionBusAddress_(std::move(sessionBusAddress)) {}

std::expected<std::unique_ptr<DesktopSleepInhibitor::Hold>, std::string> DesktopSleepInhibitor::hold(
    const std::string& application, const std::string& reason, bool keepsDisplayOn) {
    expectOffMainThread("the desktop's sleep inhibitor");
    auto [bus, result] = dbus::openBus(sessionBusAddress_, dbus::BusKind::user);
    if (result >= 0) result = sd_bus_set_method_call_timeout(bus, desktopCallTimeoutUsec);
    if (result < 0) {
        sd_bus_unref(bus);
        return std::unexpected("the session bus could not be reached (" + dbus::errnoText(-result) + ")");
    }
    std::string gnomeWhy;
    std::string powerWhy;
    bool gnomeMissing = false;
    bool powerMissing = false;
    for (const auto service : {Service::gnomeSession, Service::powerManagement}) {
        const bool isGnome = service == Service::gnomeSession;
        auto cookie = inhibitThrough(bus, service, application, reason, keepsDisplayOn,
                                     isGnome ? gnomeMissing : powerMissing, isGnome ? gnomeWhy : powerWhy);
        if (cookie) {
            desktopInhibitLog().info("{public} holds off idle sleep", desktopServiceOf(service).shownAs);
            return std::make_unique<DesktopHold>(bus, service, *cookie);
        }
    }
    sd_bus_flush_close_unref(bus);
    if (gnomeMissing && powerMissing)
        return std::unexpected(
            std::string("no desktop answers org.gnome.SessionManager or org.freedesktop.PowerManagement on the "
                        "session bus"));
    // The service that is there says why; GNOME's first, as it is asked first.
    return std::unexpected(gnomeMissing ? powerWhy : gnomeWhy);
}

}  // namespace pellory::platform
