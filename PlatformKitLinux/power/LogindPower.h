#pragma once
// Power on Linux. An assertion is a logind block inhibitor taken over the system bus (sd-bus):
// "idle:sleep" keeps the display on, "sleep" lets it sleep; the descriptor logind returns is the
// assertion, and closing it gives it back. logind's idle inhibitor does not stop a desktop from
// blanking the screen, so one that keeps the display on holds the screen saver off too, through
// `screenSaver` (off the caller's thread). The assertion's name "<who>: <why>" is split at its
// first ": " into logind's who and why. Where logind does not answer, taking one fails with a
// sentence that says so. The readings come from sysfs under `sysRoot` and from logind's LidClosed
// and HandleLidSwitch… properties; what cannot be read gives the harmless value. Every call waits
// for logind and so runs off the main thread; calls from several threads each get a connection of
// their own, and no lock is held while one waits.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PlatformKit/power/Power.h"
#include "PlatformKitLinux/power/ScreenSaverInhibitor.h"

struct sd_bus;

namespace pellory::platform {

class LogindPower final : public Power {
public:
    // `busAddress`: a D-Bus address to use instead of the system bus.
    explicit LogindPower(std::optional<std::string> busAddress = std::nullopt, std::filesystem::path sysRoot = "/sys",
                         std::shared_ptr<ScreenSaverInhibitor> screenSaver = nullptr);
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

    const std::optional<std::string> busAddress_;
    const std::filesystem::path sysRoot_;
    const std::shared_ptr<ScreenSaverInhibitor> screenSaver_;
    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
    std::atomic<std::uint32_t> nextIdentifier_ = 1;
};

}  // namespace pellory::platform
