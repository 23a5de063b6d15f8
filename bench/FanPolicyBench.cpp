#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "fanshared/DieTemperature.h"
#include "fanshared/FanPolicy.h"
#include "fanshared/FanTrackers.h"

namespace {

using namespace pellory;

// What the helper keeps for one taken fan.
struct TakenFan {
    FanLimits limits;
    TakeoverDecay decay;
    TargetSmoother smoother;
    ReadBackCheck check;
};

TakenFan take(const FanLimits& limits, const FanTarget& target, double at) {
    return {limits, TakeoverDecay::make(target.rpm, target.rpm, limits, at), TargetSmoother::make(target, at),
            ReadBackCheck(at, limits, target)};
}

// One tick of a two-fan boost: the die temperatures judged, the guards consulted, and each fan's
// read-back checked and its next target composed, smoothed and handed out for writing.
void FanPolicy_tickTwoFans(benchmark::State& state) {
    const std::array limits = {*FanLimits::make(1200, 6000), *FanLimits::make(1000, 5200)};
    ThermalFilter filter;
    std::array<double, 6> celsius = {61.5, 60.25, 62.0, 59.75, 63.5, 58.0};
    const auto first = filter.assess(celsius, 0);
    auto guard = TemperatureGuard::make(first);
    SafetyCurve curve;
    FanOwnership<int> owners;
    owners.set({0.5, false}, 1);
    auto bucket = TokenBucket::make(FanPolicy::callsPerSecond, FanPolicy::callBurst, 0);
    std::vector<TakenFan> fans;
    for (const auto& l : limits) fans.push_back(take(l, FanTarget::maximum(l), 0));

    double now = 0;
    std::int64_t step = 0;
    for (auto _ : state) {
        now += FanPolicy::tickInterval;
        ++step;
        // The load wanders between about 60 and 80 °C so the readings never go stale.
        for (auto& c : celsius) c = 60.0 + static_cast<double>((step * 7 + static_cast<std::int64_t>(c)) % 20);

        const auto summary = filter.assess(celsius, now);
        auto reason = guard.assess(summary);
        curve.observe(summary.hottest);
        benchmark::DoNotOptimize(bucket.take(now));
        const auto request = owners.effective().value_or(FanRequest{});
        const double die = summary.hottest.value_or(std::numeric_limits<double>::quiet_NaN());

        for (std::size_t i = 0; i < fans.size(); ++i) {
            auto& fan = fans[i];
            const double last = fan.check.lastWritten();
            const FanReading reading{static_cast<std::int64_t>(i), last - 20, fan.limits.minimum(),
                                     fan.limits.maximum(),         last,      1};
            if (!reason) reason = fan.check.assess(reading, now);
            if (fan.check.mustReassert) {
                benchmark::DoNotOptimize(FanPolicy::reassertPlan(static_cast<std::int64_t>(i), fan.smoother.written));
            }
            const double decay = fan.decay.advance(summary.hottest, fan.limits.floor(request), now);
            const auto target =
                FanPolicy::boostTarget(request, die, curve, ThermalPressure::nominal, decay, fan.limits);
            if (const auto write = fan.smoother.next(target, now)) fan.check.wrote(*write);
        }
        benchmark::DoNotOptimize(reason);
    }
}
BENCHMARK(FanPolicy_tickTwoFans)->Unit(benchmark::kMicrosecond);

}  // namespace
