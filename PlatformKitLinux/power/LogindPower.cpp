#include "PlatformKitLinux/power/LogindPower.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/dbus/Bus.h"
#include "PlatformKitLinux/power/SysfsPower.h"

namespace pellory::platform {

namespace {

using dbus::isMissingService;
using dbus::login1Manager;
using dbus::login1Name;
using dbus::login1Path;

// Off the main thread, but a logind that hangs must not hold keep awake or the lid watcher long.
constexpr std::uint64_t logindCallTimeoutUsec = 3'000'000;

const Logger& logindPowerLog() {
    static const Logger logger("com.veskor.pellory", "awake");
    return logger;
}

class InhibitorAssertion final : public PowerAssertion {
public:
    // `fd`: logind's lock, or -1 when only the desktop holds off sleep.
    InhibitorAssertion(int fd, std::uint32_t identifier, std::unique_ptr<DesktopSleepInhibitor::Hold> desktopHold,
                       std::unique_ptr<ScreenSaverInhibitor::Hold> screenHold)
        : fd_(fd), identifier_(identifier), desktopHold_(std::move(desktopHold)), screenHold_(std::move(screenHold)) {}
    ~InhibitorAssertion() override {
        if (fd_ >= 0) ::close(fd_);
    }
    InhibitorAssertion(const InhibitorAssertion&) = delete;
    InhibitorAssertion& operator=(const InhibitorAssertion&) = delete;
    std::uint32_t identifier() const override { return identifier_; }

private:
    int fd_;
    std::uint32_t identifier_;
    std::unique_ptr<DesktopSleepInhibitor::Hold> desktopHold_;
    std::unique_ptr<ScreenSaverInhibitor::Hold> screenHold_;
};

}  // namespace

LogindPower::LogindPower(std::optional<std::string> busAddress, std::filesystem::path sysRoot,
                         std::shared_ptr<ScreenSaverInhibitor> screenSaver,
                         std::shared_ptr<DesktopSleepInhibitor> desktop)
    : busAddress_(std::move(busAddress)),
      sysRoot_(std::move(sysRoot)),
      screenSaver_(std::move(screenSaver)),
      desktop_(std::move(desktop)) {}

LogindPower::~LogindPower() { dropConnection(); }

const char* LogindPower::inhibitorWhat(PowerAssertionType type) {
    return type == PowerAssertionType::preventUserIdleSystemSleep ? "sleep:idle" : "idle:sleep";
}

sd_bus* LogindPower::checkOut(std::string& error) {
    {
        std::lock_guard lock(mutex_);
        if (bus_ != nullptr) return std::exchange(bus_, nullptr);
    }
    auto [bus, result] = dbus::openBus(busAddress_, dbus::BusKind::system);
    if (result >= 0) result = sd_bus_set_method_call_timeout(bus, logindCallTimeoutUsec);
    if (result < 0) {
        sd_bus_unref(bus);
        error = "the system bus could not be reached (" + dbus::errnoText(-result) + ")";
        return nullptr;
    }
    return bus;
}

void LogindPower::checkIn(sd_bus* bus, bool usable) {
    if (usable) {
        std::lock_guard lock(mutex_);
        if (bus_ == nullptr) {
            bus_ = bus;
            return;
        }
    }
    // A broken connection, or a second one opened while this one was out.
    sd_bus_flush_close_unref(bus);
}

void LogindPower::dropConnection() {
    sd_bus* bus = nullptr;
    {
        std::lock_guard lock(mutex_);
        bus = std::exchange(bus_, nullptr);
    }
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
}

int LogindPower::inhibitByLogind(PowerAssertionType type, const std::string& who, const std::string& why,
                                 std::string& failure) {
    sd_bus* bus = checkOut(failure);
    if (bus == nullptr) return -1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(bus, login1Name, login1Path, login1Manager, "Inhibit", &error, &reply, "ssss",
                                          inhibitorWhat(type), who.c_str(), why.c_str(), "block");
    if (result < 0) {
        if (isMissingService(&error))
            failure = "logind is not running on the system bus";
        else if (sd_bus_error_is_set(&error) && error.message != nullptr && *error.message != '\0')
            failure = std::string("logind refused (") + error.message + ")";
        else
            failure = "logind could not be asked (" + dbus::errnoText(-result) + ")";
        const bool answered = sd_bus_error_is_set(&error);
        sd_bus_error_free(&error);
        // A broken connection is opened afresh next time; an answer from the bus leaves it usable.
        checkIn(bus, answered && sd_bus_is_open(bus) > 0);
        return -1;
    }
    int received = -1;
    int fd = -1;
    // The reply owns the descriptor it carries; the assertion keeps a copy.
    if (sd_bus_message_read(reply, "h", &received) >= 0) fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    sd_bus_message_unref(reply);
    // Only once the reply is gone: it holds the connection, which another thread may take next.
    checkIn(bus, true);
    if (fd < 0) failure = "logind's answer held no inhibitor lock to keep";
    return fd;
}

std::expected<std::unique_ptr<PowerAssertion>, PowerError> LogindPower::takeAssertion(PowerAssertionType type,
                                                                                      const std::string& name) {
    const auto split = name.find(": ");
    const std::string who = split == std::string::npos ? name : name.substr(0, split);
    const std::string why = split == std::string::npos ? name : name.substr(split + 2);
    const bool keepsDisplayOn = type == PowerAssertionType::preventUserIdleDisplaySleep;

    expectOffMainThread("logind Inhibit");
    std::string logindFailure;
    const int fd = inhibitByLogind(type, who, why, logindFailure);
    // The desktop decides its own idle suspend without asking logind, so it is asked beside.
    std::unique_ptr<DesktopSleepInhibitor::Hold> desktopHold;
    std::string desktopFailure;
    if (desktop_) {
        if (auto held = desktop_->hold(who, why, keepsDisplayOn))
            desktopHold = std::move(*held);
        else
            desktopFailure = held.error();
    }
    if (fd < 0 && !desktopHold) {
        std::string reason = "Keep awake is not held: " + logindFailure;
        if (desktop_) reason += ", and " + desktopFailure;
        return std::unexpected(PowerError{reason + "."});
    }
    if (fd < 0) logindPowerLog().notice("Only the desktop holds off sleep: {public}", logindFailure);
    if (desktop_ && !desktopHold) logindPowerLog().notice("Only logind holds off sleep: {public}", desktopFailure);
    std::unique_ptr<ScreenSaverInhibitor::Hold> screenHold;
    if (screenSaver_ && keepsDisplayOn) screenHold = screenSaver_->hold(who, why);
    return std::make_unique<InhibitorAssertion>(fd, nextIdentifier_.fetch_add(1), std::move(desktopHold),
                                                std::move(screenHold));
}

PowerReadings LogindPower::readings() {
    expectOffMainThread("logind's lid properties");
    PowerReadings readings{.hasLidSwitch = sysfs::hasLidSwitch(sysRoot_),
                           .isOnPowerAdapter = sysfs::isOnPowerAdapter(sysRoot_),
                           .isPowerSourceKnown = sysfs::hasPowerSupply(sysRoot_),
                           .externalDisplays = sysfs::externalDisplays(sysRoot_),
                           .externalInputDevices = sysfs::externalInputDevices(sysRoot_)};
    std::string ignored;
    sd_bus* bus = checkOut(ignored);
    if (bus == nullptr) return readings;
    bool lost = false;
    int closed = 0;
    if (sd_bus_get_property_trivial(bus, login1Name, login1Path, login1Manager, "LidClosed", nullptr, 'b', &closed) >=
        0)
        readings.isLidClosed = closed != 0;
    else
        lost = sd_bus_is_open(bus) <= 0;
    const std::pair<const char*, std::string*> settings[] = {
        {"HandleLidSwitch", &readings.lidSwitch.onBattery},
        {"HandleLidSwitchExternalPower", &readings.lidSwitch.onExternalPower},
        {"HandleLidSwitchDocked", &readings.lidSwitch.whenDocked},
    };
    for (const auto& [property, value] : settings) {
        if (lost) break;
        char* text = nullptr;
        if (sd_bus_get_property_string(bus, login1Name, login1Path, login1Manager, property, nullptr, &text) >= 0)
            *value = text;
        else
            lost = sd_bus_is_open(bus) <= 0;
        ::free(text);
    }
    checkIn(bus, !lost);
    return readings;
}

}  // namespace pellory::platform
