#pragma once
// The settings portal for tests: the value is whatever the test last set, and a change is told
// at once, as the portal's SettingChanged is.
#include <cstdint>
#include <mutex>
#include <optional>

#include "PlatformKit/desktop/DesktopAppearance.h"

namespace pellory::platform {

class SimPortalColorScheme final : public PortalColorScheme {
public:
    std::optional<std::uint32_t> value() const override {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Main thread: the portal's new value (0 none, 1 dark, 2 light), or no portal.
    void set(std::optional<std::uint32_t> value) {
        {
            std::lock_guard lock(mutex_);
            if (value == value_) return;
            value_ = value;
        }
        changed();
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> value_;
};

}  // namespace pellory::platform
