#pragma once
// One die temperature reading, and the judgement of a set of them: how many are plausible, the
// hottest, and whether they have stopped changing (a frozen sensor must not pass for a cool chip).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellory {

struct DieTemperature {
    std::string identity;  // the sensor's stable identity; readings come in its order
    std::string name;
    double celsius = 0;  // as the sensor gave it, unfiltered

    friend bool operator==(const DieTemperature&, const DieTemperature&) = default;
};

struct ThermalSummary {
    int validCount = 0;
    std::optional<double> hottest;  // none when validCount is 0
    bool isStale = false;

    bool isUsable() const { return !isStale && validCount > 0; }

    friend bool operator==(const ThermalSummary&, const ThermalSummary&) = default;
};

// The state of one reader of the sensors across samples; time is the caller's, in seconds on one
// monotonic clock.
class ThermalFilter {
public:
    static constexpr double plausibleMinimum = 5.0;
    static constexpr double plausibleMaximum = 130.0;
    static constexpr double staleAfter = 30.0;

    static bool isPlausible(double celsius);
    // Never stale: one look, no history.
    static ThermalSummary summarize(std::span<const double> celsius);
    // Compares with the previous sample: stale once the plausible readings kept every bit for
    // `staleAfter` seconds. A change, or the clock going back, starts the window again.
    ThermalSummary assess(std::span<const double> celsius, double at);

private:
    std::vector<std::uint64_t> lastBits_;
    std::optional<double> unchangedSince_;
};

}  // namespace pellory
