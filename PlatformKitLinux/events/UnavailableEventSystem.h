#pragma once
#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform {

// The backend of a system that has no input backend yet: taps cannot be created and nothing can
// be posted, and both say so rather than pretending.
class UnavailableEventSystem final : public EventSystem {
public:
    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions, std::uint64_t, TapCallback,
                                                                        RunLoop&) override {
        return std::unexpected(
            TapCreationError{"this system has no input backend yet", TapCreationError::Kind::unavailable});
    }
    void post(const Event&) override {}
    bool canPostEvents() const override { return false; }
};

}  // namespace pellory::platform
