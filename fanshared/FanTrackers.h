#pragma once
// The small state machines that run beside the fan policy on every tick of a boost: how fast a
// taken fan may slow down, when a new target is worth writing, whether the die temperatures still
// allow a boost, whether the controller reads back what was written and the fan follows it, how
// many calls a client may make, and whose request wins. Each is a value the caller owns; none
// reads a clock, the controller or the sensors, and each answers with a reason or a decision.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fanshared/DieTemperature.h"
#include "fanshared/FanHelperReply.h"
#include "fanshared/FanKeys.h"
#include "fanshared/FanPolicy.h"

namespace pellory {

// A floor that keeps a taken fan from dropping abruptly below the speed it had.
struct TakeoverDecay {
    double rpm = 0;
    double updatedAt = 0;

    static TakeoverDecay make(double actual, double target, const FanLimits& limits, double at);
    // Falls at decayRate towards the floor, only while the die is known and below decayBelow.
    double advance(std::optional<double> die, double floor, double at);

    friend bool operator==(const TakeoverDecay&, const TakeoverDecay&) = default;
};

// Rises take effect at once, falls at most fallRate per second; a write is handed out only when it
// changes enough and the last one is old enough.
struct TargetSmoother {
    FanTarget current;
    FanTarget written;
    double updatedAt = 0;
    double writtenAt = 0;

    static TargetSmoother make(const FanTarget& takeover, double at) { return {takeover, takeover, at, at}; }
    std::optional<FanTarget> next(const FanTarget& target, double at);

    friend bool operator==(const TargetSmoother&, const TargetSmoother&) = default;
};

struct TemperatureGuard {
    int takeoverSensors = 0;
    int missedTicks = 0;

    static TemperatureGuard make(const ThermalSummary& takeover) { return {takeover.validCount, 0}; }
    // Whether the fans may be taken at all.
    static std::optional<FanReason> refusal(const ThermalSummary& summary);
    // Whether a boost may go on; a short gap in the readings is forgiven.
    std::optional<FanReason> assess(const ThermalSummary& summary);

    friend bool operator==(const TemperatureGuard&, const TemperatureGuard&) = default;
};

// Reassertions after the system took a fan back, each after a longer wait; only those of the last
// reclaimWindow seconds count, so the system reclaiming a fan now and then does not end a boost.
class ReclaimGuard {
public:
    struct Step {
        enum class Kind { reassert, wait, giveUp };
        Kind kind = Kind::wait;
        int attempt = 0;  // for reassert: 1, 2, 3

        static Step reassert(int attempt) { return {Kind::reassert, attempt}; }
        static Step wait() { return {Kind::wait, 0}; }
        static Step giveUp() { return {Kind::giveUp, 0}; }
        friend bool operator==(const Step&, const Step&) = default;
    };

    Step reclaimed(double at);
    int attempts() const { return static_cast<int>(attemptTimes_.size()); }
    std::optional<double> nextAttemptAt() const { return nextAttemptAt_; }

    friend bool operator==(const ReclaimGuard&, const ReclaimGuard&) = default;

private:
    std::vector<double> attemptTimes_;  // oldest first, at most reclaimReassertions
    std::optional<double> nextAttemptAt_;
};

// One fan's read-backs: the controller's target against what was written, the mode against
// being taken back or set by someone else, and the actual speed against the target.
class ReadBackCheck {
public:
    FanLimits limits;
    double settledAt = 0;
    bool mustReassert = false;  // the caller writes the target and manual mode again now

    ReadBackCheck(double takeoverAt, const FanLimits& limits, const FanTarget& wrote);

    void wrote(const FanTarget& target);
    double lastWritten() const { return recentWrites_.back(); }
    const std::vector<double>& recentWrites() const { return recentWrites_; }
    int reassertions() const { return reclaim_.attempts(); }

    std::optional<FanReason> assess(const FanReading& reading, double at);

    friend bool operator==(const ReadBackCheck&, const ReadBackCheck&) = default;

private:
    std::optional<FanReason> stranger(double readBack);
    std::optional<FanReason> liveness(const FanReading& reading, double at);

    std::vector<double> recentWrites_;  // oldest first, never empty
    std::vector<double> strangers_;
    int strangeModes_ = 0;
    std::optional<double> shortSince_;
    std::optional<double> risenTo_;
    ReclaimGuard reclaim_;
};

struct TokenBucket {
    double rate = 0;
    double capacity = 0;
    double tokens = 0;
    double updatedAt = 0;

    static TokenBucket make(double rate, double capacity, double at) { return {rate, capacity, capacity, at}; }
    bool take(double at);

    friend bool operator==(const TokenBucket&, const TokenBucket&) = default;
};

// Every client's request; the greatest one drives the fans.
template <typename Client>
class FanOwnership {
public:
    struct Change {
        enum class Kind { apply, unchanged, release };
        Kind kind = Kind::unchanged;
        std::optional<FanRequest> request;  // for apply

        static Change apply(const FanRequest& request) { return {Kind::apply, request}; }
        static Change unchanged() { return {Kind::unchanged, std::nullopt}; }
        static Change release() { return {Kind::release, std::nullopt}; }
        friend bool operator==(const Change&, const Change&) = default;
    };

    std::size_t count() const { return requests_.size(); }
    bool isEmpty() const { return requests_.empty(); }
    std::optional<FanRequest> request(const Client& client) const {
        const auto found = requests_.find(client);
        if (found == requests_.end()) return std::nullopt;
        return found->second;
    }

    std::optional<FanRequest> effective() const {
        std::optional<FanRequest> best;
        for (const auto& [client, request] : requests_) {
            if (!best || request > *best) best = request;
        }
        return best;
    }

    Change set(const FanRequest& request, const Client& client) {
        const auto before = effective();
        requests_.insert_or_assign(client, request);
        return change(before);
    }

    Change remove(const Client& client) {
        const auto before = effective();
        requests_.erase(client);
        return change(before);
    }

    friend bool operator==(const FanOwnership&, const FanOwnership&) = default;

private:
    Change change(const std::optional<FanRequest>& before) const {
        const auto now = effective();
        if (now == before) return Change::unchanged();
        if (!now) return Change::release();
        return Change::apply(*now);
    }

    std::unordered_map<Client, FanRequest> requests_;
};

}  // namespace pellory
