#include "fanshared/FanTrackers.h"

#include <cmath>

namespace pellory {

TakeoverDecay TakeoverDecay::make(double actual, double target, const FanLimits& limits, double at) {
    std::optional<double> start;
    for (const double rpm : {actual, target}) {
        if (std::isfinite(rpm)) start = std::max(start.value_or(rpm), rpm);
    }
    if (!start) return {limits.maximum(), at};
    const double raised = std::max(*start, limits.minimum());
    return {raised > limits.maximum() ? limits.maximum() : raised, at};
}

double TakeoverDecay::advance(std::optional<double> die, double floor, double at) {
    double dt = 0;
    if (std::isfinite(at)) {
        dt = at - updatedAt;
        if (!(dt >= 0)) dt = 0;
        updatedAt = at;
    }
    if (!die || !std::isfinite(*die)) return rpm;
    if (*die < FanPolicy::decayBelow && std::isfinite(floor) && floor < rpm) {
        rpm = std::max(floor, rpm - FanPolicy::decayRate * dt);
    }
    return rpm;
}

std::optional<FanTarget> TargetSmoother::next(const FanTarget& target, double at) {
    double step = std::max(0.0, at - updatedAt) * FanPolicy::fallRate;
    if (!std::isfinite(step)) step = 0;
    updatedAt = at;

    double rpm = target.rpm;
    if (current.rpm > rpm) rpm = std::max(rpm, std::ceil(current.rpm - step));
    current = {rpm, target.safeMinimum};

    const double sinceWrite = at - writtenAt;
    if (sinceWrite < 0) {
        writtenAt = at;
        return std::nullopt;
    }
    if (!(sinceWrite >= FanPolicy::minimumWriteSpacing)) return std::nullopt;
    const bool belowSafe = written.rpm < target.safeMinimum && written.rpm < rpm;
    if (std::abs(rpm - written.rpm) >= FanPolicy::minimumChange || belowSafe) {
        written = current;
        writtenAt = at;
        return current;
    }
    return std::nullopt;
}

std::optional<FanReason> TemperatureGuard::refusal(const ThermalSummary& summary) {
    if (summary.validCount <= 0) return FanReason::noTemperature;
    if (summary.isStale) return FanReason::staleTemperature;
    if (summary.validCount < FanPolicy::minimumSensors) return FanReason::tooFewSensors;
    return std::nullopt;
}

std::optional<FanReason> TemperatureGuard::assess(const ThermalSummary& summary) {
    if (summary.validCount <= 0) {
        ++missedTicks;
        if (missedTicks >= FanPolicy::missedTicksAllowed) return FanReason::noTemperature;
        return std::nullopt;
    }
    missedTicks = 0;
    if (summary.isStale) return FanReason::staleTemperature;
    if (takeoverSensors > 2 * summary.validCount) return FanReason::sensorsLost;
    return std::nullopt;
}

ReclaimGuard::Step ReclaimGuard::reclaimed(double at) {
    std::erase_if(attemptTimes_, [at](double t) { return at - t >= FanPolicy::reclaimWindow; });
    if (attempts() >= FanPolicy::reclaimReassertions) return Step::giveUp();
    if (nextAttemptAt_ && at < *nextAttemptAt_) return Step::wait();
    attemptTimes_.push_back(at);
    nextAttemptAt_ = at + attempts() * FanPolicy::reclaimBackoff;
    return Step::reassert(attempts());
}

ReadBackCheck::ReadBackCheck(double takeoverAt, const FanLimits& limits, const FanTarget& wrote)
    : limits(limits), settledAt(takeoverAt + FanPolicy::settleTime), recentWrites_{wrote.rpm} {}

void ReadBackCheck::wrote(const FanTarget& target) {
    recentWrites_.push_back(target.rpm);
    if (recentWrites_.size() > static_cast<std::size_t>(FanPolicy::rememberedWrites)) {
        recentWrites_.erase(recentWrites_.begin());
    }
}

std::optional<FanReason> ReadBackCheck::assess(const FanReading& reading, double at) {
    mustReassert = false;
    if (FanPolicy::isSystemMode(reading.mode)) {
        const auto step = reclaim_.reclaimed(at);
        if (step.kind == ReclaimGuard::Step::Kind::giveUp) return FanReason::systemReclaimed;
        mustReassert = step.kind == ReclaimGuard::Step::Kind::reassert;
        return std::nullopt;
    }
    if (reading.mode && *reading.mode != 1) {
        ++strangeModes_;
        if (strangeModes_ >= FanPolicy::foreignReadBacks) return FanReason::anotherWriter;
        return std::nullopt;
    }
    strangeModes_ = 0;
    if (!std::isfinite(reading.target)) return FanReason::smcFailed;
    const double tolerance = FanPolicy::targetToleranceFor(limits);
    const bool ours = std::any_of(recentWrites_.begin(), recentWrites_.end(),
                                  [&](double rpm) { return std::abs(reading.target - rpm) <= tolerance; });
    if (ours) {
        strangers_.clear();
        return liveness(reading, at);
    }
    const auto foreign = stranger(reading.target);
    const auto live = liveness(reading, at);
    return foreign ? foreign : live;
}

std::optional<FanReason> ReadBackCheck::stranger(double readBack) {
    strangers_.push_back(readBack);
    if (strangers_.size() > static_cast<std::size_t>(FanPolicy::foreignReadBacks)) {
        strangers_.erase(strangers_.begin());
    }
    if (strangers_.size() < static_cast<std::size_t>(FanPolicy::foreignReadBacks)) return std::nullopt;
    const auto [low, high] = std::minmax_element(strangers_.begin(), strangers_.end());
    if (*high - *low >= FanPolicy::foreignDrift) return FanReason::anotherWriter;
    return std::nullopt;
}

std::optional<FanReason> ReadBackCheck::liveness(const FanReading& reading, double at) {
    const double last = lastWritten();
    const double actual = reading.actual;
    if (at < settledAt) {
        shortSince_.reset();
        risenTo_.reset();
        return std::nullopt;
    }
    const double shortfall = std::max(last * FanPolicy::faultFraction, FanPolicy::faultMargin);
    if (std::isfinite(actual) && actual >= last - shortfall) {
        shortSince_.reset();
        risenTo_.reset();
        return std::nullopt;
    }
    if (risenTo_ && std::isfinite(actual) && actual - *risenTo_ >= FanPolicy::risingBy) {
        shortSince_ = at;
        risenTo_ = actual;
        return std::nullopt;
    }
    if (!shortSince_) shortSince_ = at;
    if (std::isfinite(actual) && !risenTo_) risenTo_ = actual;
    if (at - *shortSince_ >= FanPolicy::faultAfter) return FanReason::fanFault;
    return std::nullopt;
}

bool TokenBucket::take(double at) {
    if (std::isfinite(at)) {
        if (at > updatedAt) tokens = std::min(capacity, tokens + (at - updatedAt) * rate);
        updatedAt = at;
    }
    if (tokens >= 1) {
        tokens -= 1;
        return true;
    }
    return false;
}

}  // namespace pellory
