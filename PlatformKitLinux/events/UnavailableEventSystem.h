#pragma once
#include <string>
#include <utility>

#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform {

// The backend of a session with no input it can reach: taps cannot be created and nothing can be
// posted, and both say so rather than pretending.
class UnavailableEventSystem final : public EventSystem {
public:
    explicit UnavailableEventSystem(TapCreationError why = {"this system has no input backend yet",
                                                            TapCreationError::Kind::unavailable})
        : why_(std::move(why)) {}
    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions, std::uint64_t, TapCallback,
                                                                        RunLoop&) override {
        return std::unexpected(why_);
    }
    void post(const Event&) override {}
    bool canPostEvents() const override { return false; }

private:
    TapCreationError why_;
};

}  // namespace pellory::platform
