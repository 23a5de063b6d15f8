#include "fanshared/FanPolicy.h"

#include <algorithm>
#include <cmath>

namespace pellory {

std::optional<FanLimits> FanLimits::make(double minimum, double maximum) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) return std::nullopt;
    // A lowest speed of 0 is a fan that may stop, as many Linux drivers report or leave unsaid.
    if (minimum < 0 || minimum >= maximum || maximum > ceiling) return std::nullopt;
    return FanLimits(minimum, maximum);
}

std::optional<FanLimits> FanLimits::of(const FanReading& reading) { return make(reading.minimum, reading.maximum); }

double FanLimits::clamp(double rpm) const {
    if (std::isnan(rpm)) return maximum_;
    return std::clamp(rpm, minimum_, maximum_);
}

double FanLimits::floor(const FanRequest& request) const {
    return std::min(maximum_, minimum_ + request.level * range());
}

std::optional<FanTarget> FanTarget::make(double rpm, double safeMinimum, const FanLimits& limits) {
    if (!std::isfinite(rpm) || !std::isfinite(safeMinimum) || rpm > limits.maximum()) return std::nullopt;
    const double rounded = std::min(limits.maximum(), std::ceil(rpm));
    const double safe = std::max(limits.minimum(), safeMinimum);
    if (safe > rounded) return std::nullopt;
    return FanTarget{rounded, safe};
}

std::optional<FanMode> fanMode(std::int64_t rawValue) {
    switch (rawValue) {
    case 0: return FanMode::automatic;
    case 1: return FanMode::manual;
    default: return std::nullopt;
    }
}

std::optional<ThermalPressure> thermalPressure(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<ThermalPressure>(rawValue);
}

ThermalPressure thermalPressureOfState(std::int64_t state) {
    return thermalPressure(state).value_or(ThermalPressure::critical);
}

void SafetyCurve::observe(std::optional<double> die) {
    if (!die || !std::isfinite(*die)) return;
    if (*die >= FanPolicy::hardMaxAt) {
        isHardMax = true;
    } else if (*die < FanPolicy::hardMaxReleaseBelow) {
        isHardMax = false;
    }
}

double SafetyCurve::rpm(double die, const FanLimits& limits) const {
    if (isHardMax || !std::isfinite(die) || die >= FanPolicy::hardMaxAt) return limits.maximum();
    return FanPolicy::curve(die, limits);
}

namespace FanPolicy {

double curve(double die, const FanLimits& limits) {
    if (!std::isfinite(die) || die >= hardMaxAt) return limits.maximum();
    const double t = std::clamp((die - curveStart) / (curveFull - curveStart), 0.0, 1.0);
    return std::min(limits.maximum(), limits.minimum() + limits.range() * t);
}

double backstop(ThermalPressure pressure, const FanLimits& limits) {
    switch (pressure) {
    case ThermalPressure::nominal: return limits.minimum();
    case ThermalPressure::fair: return limits.minimum() + limits.range() * fairBackstop;
    case ThermalPressure::serious:
    case ThermalPressure::critical: break;
    }
    return limits.maximum();
}

double target(double floor, double curve, double backstop, double decay, const FanLimits& limits) {
    if (std::isnan(floor) || std::isnan(curve) || std::isnan(backstop) || std::isnan(decay)) return limits.maximum();
    return limits.clamp(std::max({floor, curve, backstop, decay}));
}

double targetToleranceFor(const FanLimits& limits) {
    const double fraction = limits.range() * targetToleranceFraction;
    if (std::isnan(fraction)) return targetTolerance;
    return std::max(fraction, targetTolerance);
}

FanTarget boostTarget(const FanRequest& request, double die, const SafetyCurve& curve, ThermalPressure pressure,
                      double decay, const FanLimits& limits) {
    const double safe = curve.rpm(die, limits);
    const double rpm = target(limits.floor(request), safe, backstop(pressure, limits), decay, limits);
    return FanTarget::make(rpm, safe, limits).value_or(FanTarget::maximum(limits));
}

FanTarget parkTarget(std::optional<double> die, const SafetyCurve& curve, const FanLimits& limits) {
    if (!die || !std::isfinite(*die)) return FanTarget::maximum(limits);
    const double rpm = curve.rpm(*die, limits);
    return FanTarget::make(rpm, rpm, limits).value_or(FanTarget::maximum(limits));
}

std::vector<FanWrite> takeoverPlan(std::span<const FanTarget> targets) {
    std::vector<FanWrite> writes;
    writes.reserve(targets.size() * 2);
    for (std::size_t fan = 0; fan < targets.size(); ++fan) {
        const auto index = static_cast<std::int64_t>(fan);
        writes.push_back(FanWrite::target(index, targets[fan]));
        writes.push_back(FanWrite::mode(index, FanMode::manual));
    }
    return writes;
}

std::vector<FanWrite> reassertPlan(std::int64_t fan, const FanTarget& target) {
    return {FanWrite::target(fan, target), FanWrite::mode(fan, FanMode::manual)};
}

std::vector<FanWrite> releasePlan(std::span<const FanTarget> targets) {
    std::vector<FanWrite> writes;
    writes.reserve(targets.size() * 2);
    for (std::size_t fan = 0; fan < targets.size(); ++fan) {
        writes.push_back(FanWrite::target(static_cast<std::int64_t>(fan), targets[fan]));
    }
    for (std::size_t fan = 0; fan < targets.size(); ++fan) {
        writes.push_back(FanWrite::mode(static_cast<std::int64_t>(fan), FanMode::automatic));
    }
    return writes;
}

bool isSystemMode(std::optional<std::int64_t> mode) { return mode && (*mode == 0 || *mode == systemControlledMode); }

bool isHandedBack(std::span<const std::optional<std::int64_t>> modes) {
    return !modes.empty() && std::all_of(modes.begin(), modes.end(), isSystemMode);
}

std::vector<std::int64_t> handBackTargets(const std::set<std::int64_t>& ours,
                                          std::span<const std::optional<std::int64_t>> modes) {
    std::vector<std::int64_t> kept;
    for (const auto fan : ours) {
        const bool read = fan >= 0 && static_cast<std::uint64_t>(fan) < modes.size();
        if (read && isSystemMode(modes[static_cast<std::size_t>(fan)])) continue;
        kept.push_back(fan);
    }
    return kept;
}

bool journalMayGo(std::span<const std::int64_t> listing, std::span<const std::optional<std::int64_t>> modes) {
    return handBackTargets(std::set<std::int64_t>(listing.begin(), listing.end()), modes).empty();
}

namespace {

bool lists(const std::vector<std::int64_t>& journal, std::int64_t fan) {
    return std::find(journal.begin(), journal.end(), fan) != journal.end();
}

}  // namespace

ReleaseRequest release(std::span<const std::int64_t> manual, const std::optional<std::vector<std::int64_t>>& journal) {
    if (manual.empty()) return {};
    if (!journal) return {{manual.begin(), manual.end()}, std::nullopt, {}};
    ReleaseRequest request;
    std::copy_if(manual.begin(), manual.end(), std::back_inserter(request.handBack),
                 [&](std::int64_t fan) { return lists(*journal, fan); });
    if (request.handBack.empty()) request.refusal = FanReason::anotherApp;
    return request;
}

ReleaseRequest releaseUnrecorded(std::span<const std::int64_t> manual,
                                 const std::optional<std::vector<std::int64_t>>& journal, std::optional<double> die) {
    if (manual.empty()) return {};
    if (!die || !std::isfinite(*die)) return {{}, FanReason::noTemperature, {}};
    ReleaseRequest request{{manual.begin(), manual.end()}, std::nullopt, {}};
    if (journal) {
        std::copy_if(manual.begin(), manual.end(), std::back_inserter(request.unrecorded),
                     [&](std::int64_t fan) { return !lists(*journal, fan); });
    }
    return request;
}

}  // namespace FanPolicy
}  // namespace pellory
