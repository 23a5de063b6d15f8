#pragma once
// The rule book for boosted fans: the constants, the safety curve that ties the lowest fan speed
// to the die temperature, how one fan's target is composed, the order of writes that take, keep
// and hand back a fan, and which fans may be handed back. Pure functions and small values; the
// caller passes every reading and time.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "fanshared/FanHelperReply.h"
#include "fanshared/FanKeys.h"

namespace pellory {

// A fan's valid speed range; only valid limits can be made.
class FanLimits {
public:
    static constexpr double ceiling = 20000.0;

    // None unless the minimum is finite and not below 0, the maximum finite, not above the
    // ceiling and above the minimum.
    static std::optional<FanLimits> make(double minimum, double maximum);
    static std::optional<FanLimits> of(const FanReading& reading);

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double range() const { return maximum_ - minimum_; }

    // Not-a-number gives the maximum.
    double clamp(double rpm) const;
    // The speed a request holds the fan at; a max request has level 1.
    double floor(const FanRequest& request) const;

    friend bool operator==(const FanLimits&, const FanLimits&) = default;

private:
    FanLimits(double minimum, double maximum) : minimum_(minimum), maximum_(maximum) {}

    double minimum_;
    double maximum_;
};

struct FanTarget {
    double rpm = 0;          // the speed to write
    double safeMinimum = 0;  // the lowest speed the safety curve allows now

    // None when either figure is not finite, rpm is above the maximum, or the safe minimum (raised
    // to the fan minimum) is above rpm rounded up.
    static std::optional<FanTarget> make(double rpm, double safeMinimum, const FanLimits& limits);
    static FanTarget maximum(const FanLimits& limits) { return {limits.maximum(), limits.maximum()}; }

    friend bool operator==(const FanTarget&, const FanTarget&) = default;
};

enum class FanMode : std::uint8_t { automatic = 0, manual = 1 };

std::optional<FanMode> fanMode(std::int64_t rawValue);

// The mode a fan reports while the system controls it.
inline constexpr std::int64_t systemControlledMode = 3;

struct FanWrite {
    std::int64_t fan = 0;
    std::variant<FanTarget, FanMode> what;

    static FanWrite target(std::int64_t fan, const FanTarget& target) { return {fan, target}; }
    static FanWrite mode(std::int64_t fan, FanMode mode) { return {fan, mode}; }

    friend bool operator==(const FanWrite&, const FanWrite&) = default;
};

enum class ThermalPressure { nominal = 0, fair = 1, serious = 2, critical = 3 };

// None outside 0 … 3.
std::optional<ThermalPressure> thermalPressure(std::int64_t rawValue);
// The system's thermal state: anything beyond the known states counts as critical.
ThermalPressure thermalPressureOfState(std::int64_t state);

// The hard-maximum latch: set at hardMaxAt, cleared only below hardMaxReleaseBelow.
struct SafetyCurve {
    bool isHardMax = false;

    // A missing or non-finite temperature changes nothing.
    void observe(std::optional<double> die);
    double rpm(double die, const FanLimits& limits) const;

    friend bool operator==(const SafetyCurve&, const SafetyCurve&) = default;
};

struct ReleaseRequest {
    std::vector<std::int64_t> handBack;
    std::optional<FanReason> refusal;      // why nothing may be handed back
    std::vector<std::int64_t> unrecorded;  // manual fans the journal does not list

    friend bool operator==(const ReleaseRequest&, const ReleaseRequest&) = default;
};

namespace FanPolicy {

// Used by this library.
inline constexpr double curveStart = 70.0;
inline constexpr double curveFull = 90.0;
inline constexpr double hardMaxAt = 95.0;
inline constexpr double hardMaxReleaseBelow = 85.0;
inline constexpr double fairBackstop = 0.5;
inline constexpr double decayRate = 100.0;
inline constexpr double decayBelow = 70.0;
inline constexpr double fallRate = 100.0;
inline constexpr double minimumChange = 50.0;
inline constexpr double minimumWriteSpacing = 0.9;
inline constexpr int minimumSensors = 4;
inline constexpr int missedTicksAllowed = 3;
inline constexpr double settleTime = 24.0;
inline constexpr double risingBy = 25.0;
inline constexpr double faultAfter = 15.0;
inline constexpr double faultMargin = 300.0;
inline constexpr double faultFraction = 0.15;
inline constexpr int reclaimReassertions = 3;
inline constexpr double reclaimBackoff = 1.0;
// Reassertions older than this no longer count towards reclaimReassertions. A real fight with the
// system is over in well under a minute (waits of 1, 2 and 3 s, and at most one change of hands
// per modeSwitchSpacing: about 40 s at worst); reclaims further apart are separate events.
inline constexpr double reclaimWindow = 60.0;
inline constexpr double targetTolerance = 60.0;
inline constexpr double targetToleranceFraction = 0.02;
inline constexpr int rememberedWrites = 4;
inline constexpr int foreignReadBacks = 5;
inline constexpr double foreignDrift = 150.0;

// Published for the helper daemon; nothing in this library reads them.
inline constexpr double spinUpDeadTime = 6.0;
inline constexpr double spinUpToTarget = 12.0;
inline constexpr int releaseAttempts = 3;
inline constexpr double safeHoldRetry = 10.0;
inline constexpr double callsPerSecond = 5.0;
inline constexpr double callBurst = 20.0;
inline constexpr int maxConnections = 8;
inline constexpr double tickInterval = 1.0;
// The fans change hands at most once per this period; a boost asked sooner waits for it.
inline constexpr double modeSwitchSpacing = 10.0;
inline constexpr double releaseRetryGap = 0.5;
inline constexpr double wakeSettle = 3.0;
// The longest the machine's sleep is held back while a failed hand-back is tried again.
inline constexpr double sleepHandBackWait = 10.0;
inline constexpr double idleExitAfter = 60.0;
// Silence of the helper's main thread while it holds fans after which its watchdog steps in, and
// the time the watchdog's own hand-back gets before the helper ends regardless.
inline constexpr double watchdogStall = 5.0;
inline constexpr double watchdogDeadline = 3.0;

// The minimum at or below curveStart, the maximum from curveFull on, linear between; the maximum
// for a non-finite die.
double curve(double die, const FanLimits& limits);
double backstop(ThermalPressure pressure, const FanLimits& limits);
// The largest of the four within the limits; the maximum when any is not a number.
double target(double floor, double curve, double backstop, double decay, const FanLimits& limits);
double targetToleranceFor(const FanLimits& limits);

FanTarget boostTarget(const FanRequest& request, double die, const SafetyCurve& curve, ThermalPressure pressure,
                      double decay, const FanLimits& limits);
// A parked fan runs on the safety curve; without a die temperature nothing is known about the
// chip, so it runs at the maximum.
FanTarget parkTarget(std::optional<double> die, const SafetyCurve& curve, const FanLimits& limits);

// Each fan's target, then its manual mode, fan by fan.
std::vector<FanWrite> takeoverPlan(std::span<const FanTarget> targets);
std::vector<FanWrite> reassertPlan(std::int64_t fan, const FanTarget& target);
// Every target first, then every fan to automatic.
std::vector<FanWrite> releasePlan(std::span<const FanTarget> targets);

// Mode 0 or 3: the fan is in the system's hands.
bool isSystemMode(std::optional<std::int64_t> mode);
// False for no modes; otherwise whether every fan is known to be in the system's hands.
bool isHandedBack(std::span<const std::optional<std::int64_t>> modes);
// Our fans in ascending order, less those read to be in the system's hands.
std::vector<std::int64_t> handBackTargets(const std::set<std::int64_t>& ours,
                                          std::span<const std::optional<std::int64_t>> modes);
bool journalMayGo(std::span<const std::int64_t> listing, std::span<const std::optional<std::int64_t>> modes);

ReleaseRequest release(std::span<const std::int64_t> manual, const std::optional<std::vector<std::int64_t>>& journal);
ReleaseRequest releaseUnrecorded(std::span<const std::int64_t> manual,
                                 const std::optional<std::vector<std::int64_t>>& journal, std::optional<double> die);

}  // namespace FanPolicy
}  // namespace pellory
