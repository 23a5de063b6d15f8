#pragma once
// The texts for one power source: what was seen on this computer after the lid closed, or else
// what the present conditions and logind's lid switch settings predict.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AwakeKit/LidConditions.h"
#include "AwakeKit/LidJournal.h"

namespace pellory {

struct LidVerdict {
    std::string summary;
    std::string detail;
    bool isObserved = false;

    LidVerdict(std::string summary, std::string detail, bool isObserved)
        : summary(std::move(summary)), detail(std::move(detail)), isObserved(isObserved) {}
    // Of the conditions only the external displays and the lid switch settings count: the
    // verdict is made for `source` whatever the present power source is.
    LidVerdict(PowerSource source, const std::optional<LidObservation>& observation, const LidConditions& conditions,
               platform::WallTime now);

    // "today", "yesterday" or "on Dec 12, 2026", by the local calendar days of `date` and `now`.
    static std::string describe(platform::WallTime date, platform::WallTime now);

    friend bool operator==(const LidVerdict&, const LidVerdict&) = default;
};

// One row of what running with the lid shut needs here: logind's lid setting for each case, and
// the present conditions that decide which case applies.
struct ClamshellRequirement {
    std::string title;
    std::string name;  // stable, for tests
    bool met = false;
    std::string detail;
    friend bool operator==(const ClamshellRequirement&, const ClamshellRequirement&) = default;
};
std::vector<ClamshellRequirement> clamshellRequirements(const LidConditions& conditions);

}  // namespace pellory
