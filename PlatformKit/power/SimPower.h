#pragma once
// Power for tests: assertions are kept in a list the test reads (released ones leave it), the
// next take can be made to fail, and the readings are whatever the test sets. Taking and reading
// run off the main thread, as the real backend's do; `failure` and `current` are set by the test
// between them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/power/Power.h"

namespace pellory::platform {

class SimPower final : public Power {
public:
    struct Held {
        std::uint32_t identifier;
        PowerAssertionType type;
        std::string name;

        friend bool operator==(const Held&, const Held&) = default;
    };

    struct State;

    SimPower();

    std::expected<std::unique_ptr<PowerAssertion>, PowerError> takeAssertion(PowerAssertionType type,
                                                                             const std::string& name) override;
    PowerReadings readings() override;

    // The assertions held now, oldest first.
    std::vector<Held> held() const;
    int taken() const;
    // Every take fails with this error until it is cleared.
    std::optional<PowerError> failure;
    PowerReadings current;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform
