#include "fanshared/DieTemperature.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace pellory {
namespace {

std::vector<double> plausible(std::span<const double> celsius) {
    std::vector<double> kept;
    std::copy_if(celsius.begin(), celsius.end(), std::back_inserter(kept), ThermalFilter::isPlausible);
    return kept;
}

ThermalSummary summary(const std::vector<double>& kept, bool stale) {
    if (kept.empty()) return {0, std::nullopt, stale};
    return {static_cast<int>(kept.size()), *std::max_element(kept.begin(), kept.end()), stale};
}

}  // namespace

bool ThermalFilter::isPlausible(double celsius) {
    return std::isfinite(celsius) && celsius >= plausibleMinimum && celsius <= plausibleMaximum;
}

ThermalSummary ThermalFilter::summarize(std::span<const double> celsius) { return summary(plausible(celsius), false); }

ThermalSummary ThermalFilter::assess(std::span<const double> celsius, double at) {
    const auto kept = plausible(celsius);
    if (kept.empty()) {
        lastBits_.clear();
        unchangedSince_.reset();
        return summary(kept, false);
    }
    std::vector<std::uint64_t> bits;
    bits.reserve(kept.size());
    for (double value : kept) bits.push_back(std::bit_cast<std::uint64_t>(value));
    if (bits == lastBits_ && unchangedSince_ && at >= *unchangedSince_)
        return summary(kept, at - *unchangedSince_ >= staleAfter);
    lastBits_ = std::move(bits);
    unchangedSince_ = at;
    return summary(kept, false);
}

}  // namespace pellory
