#pragma once
// What happened after the lid closed, the latest observation per power source, kept under
// "lidObservations" in the user defaults as compact JSON data: {"powerAdapter": {"outcome":
// "keptRunning", "date": <seconds since 2001-01-01>}, "battery": …}. Members under other names
// are kept as they were.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "AwakeKit/LidConditions.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/Clock.h"

namespace pellory {

enum class LidOutcome { keptRunning, slept };

std::string rawValue(LidOutcome outcome);

struct LidObservation {
    LidOutcome outcome = LidOutcome::keptRunning;
    platform::WallTime date;
    friend bool operator==(const LidObservation&, const LidObservation&) = default;
};

class LidJournal {
public:
    static constexpr const char* key = "lidObservations";

    explicit LidJournal(std::shared_ptr<platform::Defaults> defaults);

    // Nothing when the stored value is missing, is not data or does not decode.
    std::optional<LidObservation> observation(PowerSource source) const;
    // Replaces the entry of `source` and stores the whole journal; a journal that did not decode
    // is replaced by one holding only the new entry.
    void record(LidOutcome outcome, PowerSource source, platform::WallTime date);

    const std::shared_ptr<platform::Defaults>& defaults() const { return defaults_; }

private:
    std::shared_ptr<platform::Defaults> defaults_;
};

}  // namespace pellory
