#pragma once
// Power on Linux. An assertion is a logind block inhibitor of idle and sleep taken over the system
// bus (sd-bus), whose descriptor is given back by closing it, and beside it the desktop's own
// inhibitor through `desktop`: a desktop's power manager suspends an idle computer itself, without
// asking logind. logind's idle inhibitor does not stop a desktop from blanking the screen, so one
// that keeps the display on holds the screen saver off too, through `screenSaver` (off the
// caller's thread). The assertion's name "<who>: <why>" is split at its first ": " into the who and
// why both are given. An assertion is held when logind or the desktop holds it; where neither
// does, taking one fails with a sentence that says why. The readings come from sysfs under
// `sysRoot` and from logind's LidClosed and HandleLidSwitch… properties; what cannot be read gives
// the harmless value. Every call waits for logind and so runs off the main thread; calls from
// several threads each get a connection of their own, and no lock is held while one waits.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PlatformKit/power/Power.h"
#include "PlatformKitLinux/power/DesktopSleepInhibitor.h"
#include "PlatformKitLinux/power/ScreenSaverInhibitor.h"

struct sd_bus;

namespace pellory::platform {

class LogindPower final : public Power {
public:
    // `busAddress`: a D-Bus address to use instead of the system bus.
    explicit LogindPower(std::optional<std::string> busAddress = std::nullopt, std::filesystem::path sysRoot = "/sys",
                         std::shared_ptr<ScreenSaverInhibitor> screenSaver = nullptr,
                         std::shared_ptr<DesktopSleepInhibitor> desktop = nullptr);
    ~LogindPower() override;
    LogindPower(const LogindPower&) = delete;
    LogindPower& operator=(const LogindPower&) = delete;

    std::expected<std::unique_ptr<PowerAssertion>, PowerError> takeAssertion(PowerAssertionType type,
                                                                             const std::string& name) override;
    PowerReadings readings() override;

    // logind's "what" for each type.
    static const char* inhibitorWhat(PowerAssertionType type);

private:
    // The kept connection, taken out for one caller's calls (opened now when none is kept);
    // nothing (and `error` set) when the bus cannot be reached.
    sd_bus* checkOut(std::string& error);
    // Kept again when usable and no other was kept meanwhile, else closed.
    void checkIn(sd_bus* bus, bool usable);
    void dropConnection();
    // logind's lock (a descriptor), or -1 with `failure` set to why not, as a clause.
    int inhibitByLogind(PowerAssertionType type, const std::string& who, const std::string& why, std::string& failure);

    const std::optional<std::string> busAddress_;
    const std::filesystem::path sysRoot_;
    const std::shared_ptr<ScreenSaverInhibitor> screenSaver_;
    const std::shared_ptr<DesktopSleepInhibitor> desktop_;
    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
    std::atomic<std::uint32_t> nextIdentifier_ = 1;
};

}  // namespace pellory::platform
