#pragma once
// Holds off the desktop's own idle suspend, which a desktop's power manager decides without
// asking logind: GNOME's session manager (org.gnome.SessionManager Inhibit) where it answers on
// the session bus, else the org.freedesktop.PowerManagement inhibit that Xfce's and KDE's power
// managers answer. Both drop an inhibition whose client leaves the bus, so each hold keeps a
// session bus connection of its own open until it goes, and gives its cookie back then. Each call
// waits for the desktop (a few seconds at most) on the caller's thread: never the main thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace pellory::platform {

class DesktopSleepInhibitor {
public:
    enum class Service { gnomeSession, powerManagement };

    // Gives the inhibition back when destroyed.
    class Hold {
    public:
        virtual ~Hold() = default;
        virtual Service service() const = 0;
    };

    // GNOME's inhibitor flags.
    static constexpr std::uint32_t gnomeSuspendFlag = 4;
    static constexpr std::uint32_t gnomeIdleFlag = 8;

    // `sessionBusAddress`: a D-Bus address instead of the user's bus.
    explicit DesktopSleepInhibitor(std::optional<std::string> sessionBusAddress = std::nullopt);

    // Keeps the desktop from suspending the computer while idle; `keepsDisplayOn` also keeps
    // GNOME's session from going idle, which would turn the screen off. On failure, why no desktop
    // holds it, as a clause ("no desktop answers … on the session bus").
    std::expected<std::unique_ptr<Hold>, std::string> hold(const std::string& application, const std::string& reason,
                                                           bool keepsDisplayOn);

private:
    const std::optional<std::string> sessionBusAddress_;
};

}  // namespace pellory::platform
