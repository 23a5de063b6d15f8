#pragma once
// The records the fan helper answers with, the request the program sends, and their JSON:
// objects keyed by field name, non-finite numbers as "Infinity", "-Infinity" and "NaN", dates
// as seconds since 2001-01-01 UTC. The helper encodes and the program decodes with the same
// code, so the two stay symmetric.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/foundation/DecodingError.h"
#include "PlatformKit/dispatch/Clock.h"
#include "fanshared/FanKeys.h"

namespace pellory {

enum class FanReason {
    noTemperature,
    tooFewSensors,
    sensorsLost,
    staleTemperature,
    systemReclaimed,
    anotherWriter,
    fanFault,
    unsupported,
    invalidLimits,
    fanless,
    anotherApp,
    reclaiming,
    sleeping,
    invalidRequest,
    safeHold,
    smcFailed,
    journalFailed,
    exiting,
    unknown,
};

std::string_view rawValue(FanReason reason);
// None for a text that names no reason; decoding reads such a text as unknown instead.
std::optional<FanReason> fanReason(std::string_view rawValue);

struct FanRequest {
    double level = 0;  // 0 … 1 of the way from each fan's minimum to its maximum
    bool isMax = false;

    static FanRequest max() { return {1.0, true}; }
    // Max whatever the level; otherwise a finite level clamped to 0 … 1, or none.
    static std::optional<FanRequest> make(double level, bool max);

    friend bool operator==(const FanRequest&, const FanRequest&) = default;
    // A max request ranks above a plain one of the same level.
    friend std::partial_ordering operator<=>(const FanRequest& a, const FanRequest& b) {
        if (auto order = a.level <=> b.level; order != 0) return order;
        return a.isMax <=> b.isMax;
    }
};

struct FanReleaseReading {
    std::int64_t index = 0;
    double target = 0;
    double actual = 0;
    std::optional<std::int64_t> mode;

    // "fan 1 target 1800 actual – mode –"
    std::string summary() const;
    friend bool operator==(const FanReleaseReading&, const FanReleaseReading&) = default;
};

struct FanRelease {
    std::optional<FanReason> reason;  // none when a client asked
    platform::WallTime at;
    std::vector<std::int64_t> fans;
    std::vector<FanReleaseReading> readings;
    std::int64_t reassertions = 0;

    std::string readingsSummary() const;
    std::string reasonName() const;
    friend bool operator==(const FanRelease&, const FanRelease&) = default;
};

// The helper's calls, by name on the wire.
enum class FanHelperSelector { hello, status, apply, handBack, releaseFans, releaseUnrecordedFans, exitForUpdate };
std::string_view rawValue(FanHelperSelector selector);
std::optional<FanHelperSelector> fanHelperSelector(std::string_view rawValue);

// One call from the program: the selector, and for apply the request's level and "max".
struct FanHelperCall {
    FanHelperSelector selector = FanHelperSelector::hello;
    double level = 0;
    bool max = false;

    static FanHelperCall apply(const FanRequest& request) {
        return {FanHelperSelector::apply, request.level, request.isMax};
    }
    friend bool operator==(const FanHelperCall&, const FanHelperCall&) = default;
};

namespace FanHelperReply {

inline constexpr std::int64_t protocolVersion = 1;

struct Hello {
    std::int64_t protocolVersion = 0;
    std::optional<std::string> cdhash;
    std::string build;

    friend bool operator==(const Hello&, const Hello&) = default;
};

struct Status {
    enum class State { idle, boosting, safeHold, unknown };

    State state = State::idle;
    bool controlling = false;
    bool safeHold = false;
    std::optional<FanRequest> request;
    std::vector<FanReading> fans;
    std::optional<double> hottestDie;
    std::int64_t sensorCount = 0;
    std::optional<FanReason> reason;
    bool recoveredOrphan = false;
    std::int64_t clients = 0;
    std::optional<std::vector<std::int64_t>> setByPellory;
    std::optional<FanRelease> lastRelease;

    friend bool operator==(const Status&, const Status&) = default;
};

std::string_view rawValue(Status::State state);
std::optional<Status::State> state(std::string_view rawValue);

struct ApplyResult {
    bool accepted = false;
    std::optional<FanReason> reason;
    Status status;

    friend bool operator==(const ApplyResult&, const ApplyResult&) = default;
};

struct ReleaseResult {
    bool released = false;
    std::vector<std::int64_t> fans;
    std::optional<FanReason> reason;
    Status status;
    std::optional<std::vector<std::int64_t>> unrecorded;

    friend bool operator==(const ReleaseResult&, const ReleaseResult&) = default;
};

// Compact JSON in declared key order; empty when the value cannot be encoded (a text that is
// not UTF-8), which every decoder refuses.
std::string encode(const Hello& value);
std::string encode(const Status& value);
std::string encode(const ApplyResult& value);
std::string encode(const ReleaseResult& value);
std::string encode(const FanRequest& value);
std::string encode(const FanRelease& value);
std::string encode(const FanReleaseReading& value);
std::string encode(const FanReading& value);
std::string encode(const FanHelperCall& value);

// One of the types above from its JSON; nothing is decoded partly.
template <class T>
std::expected<T, DecodingError> decode(std::string_view bytes);
template <>
std::expected<Hello, DecodingError> decode<Hello>(std::string_view bytes);
template <>
std::expected<Status, DecodingError> decode<Status>(std::string_view bytes);
template <>
std::expected<ApplyResult, DecodingError> decode<ApplyResult>(std::string_view bytes);
template <>
std::expected<ReleaseResult, DecodingError> decode<ReleaseResult>(std::string_view bytes);
template <>
std::expected<FanRequest, DecodingError> decode<FanRequest>(std::string_view bytes);
template <>
std::expected<FanRelease, DecodingError> decode<FanRelease>(std::string_view bytes);
template <>
std::expected<FanReleaseReading, DecodingError> decode<FanReleaseReading>(std::string_view bytes);
template <>
std::expected<FanReading, DecodingError> decode<FanReading>(std::string_view bytes);
template <>
std::expected<FanHelperCall, DecodingError> decode<FanHelperCall>(std::string_view bytes);

}  // namespace FanHelperReply
}  // namespace pellory
