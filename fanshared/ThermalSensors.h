#pragma once
// The die sensors as the fan monitor and the helper read them: found on the first read, read in
// the order of their identities, and looked for again when the known ones all fall silent or
// when none was found yet (sensors can appear after the session starts). Shared between
// threads: each call holds the lock for its whole length.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/fans/TemperatureSensors.h"
#include "fanshared/DieTemperature.h"

namespace pellory {

class ThermalSensors {
public:
    explicit ThermalSensors(std::shared_ptr<platform::TemperatureSensors> backend);

    // Every sensor that answered, implausible readings included. Never fails.
    std::vector<DieTemperature> read();
    // The sensors found by the last look, answering or not.
    std::size_t knownCount();
    // Forgets the sensors found, so the next read looks for them afresh.
    void reenumerate();

private:
    void lockedEnumerate();
    std::vector<DieTemperature> lockedRead();

    std::mutex mutex_;
    const std::shared_ptr<platform::TemperatureSensors> backend_;
    std::map<std::string, platform::DieSensor> sensors_;  // by identity
    bool enumerated_ = false;
    bool lookUpFailed_ = false;                   // logged once until a look-up works again
    std::optional<std::string> unloggedFailure_;  // logged once the lock is let go
};

}  // namespace pellory
