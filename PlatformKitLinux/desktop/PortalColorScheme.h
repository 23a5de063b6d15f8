#pragma once
// The settings portal's org.freedesktop.appearance color-scheme on the session bus, kept: asked
// once at start and followed through the portal's SettingChanged signal, both on a thread of its
// own, so that reading it never waits. The program installs it with
// platform::installPortalColorScheme at start.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/desktop/DesktopAppearance.h"

namespace pellory::platform {

class PortalColorSchemeWatcher final : public PortalColorScheme,
                                       public std::enable_shared_from_this<PortalColorSchemeWatcher> {
public:
    // The session bus, or the bus at `address` where a test names one. Starts at once; made on
    // the main thread, where `changed` is emitted.
    static std::shared_ptr<PortalColorSchemeWatcher> start(std::optional<std::string> address = std::nullopt);
    ~PortalColorSchemeWatcher() override;
    PortalColorSchemeWatcher(const PortalColorSchemeWatcher&) = delete;
    PortalColorSchemeWatcher& operator=(const PortalColorSchemeWatcher&) = delete;

    std::optional<std::uint32_t> value() const override;
    // For tests: returns once the bus thread has handled what the bus daemon sent it before a
    // round trip made now. Never on the main thread of the program.
    void waitUntilIdle();

    struct Bus;

private:
    PortalColorSchemeWatcher() = default;

    std::shared_ptr<Bus> bus_;
};

}  // namespace pellory::platform
