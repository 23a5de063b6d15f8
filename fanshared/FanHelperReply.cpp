#include "fanshared/FanHelperReply.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "CoreKit/foundation/JSONCoding.h"
#include "PlatformKit/foundation/Date.h"

namespace pellory {

namespace {

using Json = nlohmann::json;
using Out = nlohmann::ordered_json;
template <class T>
using Result = std::expected<T, DecodingError>;

constexpr std::array<std::string_view, 19> reasonNames{
    "noTemperature", "tooFewSensors", "sensorsLost", "staleTemperature", "systemReclaimed",
    "anotherWriter", "fanFault",      "unsupported", "invalidLimits",    "fanless",
    "anotherApp",    "reclaiming",    "sleeping",    "invalidRequest",   "safeHold",
    "smcFailed",     "journalFailed", "exiting",     "unknown"};
constexpr std::array<std::string_view, 4> stateNames{"idle", "boosting", "safeHold", "unknown"};
constexpr std::array<std::string_view, 7> selectorNames{
    "hello", "status", "apply", "handBack", "releaseFans", "releaseUnrecordedFans", "exitForUpdate"};

template <class E, std::size_t N>
std::optional<E> fromName(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// --- Encoding

Out number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

Out integers(const std::vector<std::int64_t>& values) {
    Out list = Out::array();
    for (auto value : values) list.push_back(value);
    return list;
}

Out toJson(const FanRequest& value) { return Out{{"level", number(value.level)}, {"max", value.isMax}}; }

Out toJson(const FanReading& value) {
    Out out{{"index", value.index},
            {"actual", number(value.actual)},
            {"minimum", number(value.minimum)},
            {"maximum", number(value.maximum)},
            {"target", number(value.target)}};
    if (value.mode) out["mode"] = *value.mode;
    if (value.minimumDerived) out["minimumDerived"] = true;
    if (value.maximumDerived) out["maximumDerived"] = true;
    return out;
}

Out toJson(const FanReleaseReading& value) {
    Out out{{"index", value.index}, {"target", number(value.target)}, {"actual", number(value.actual)}};
    if (value.mode) out["mode"] = *value.mode;
    return out;
}

Out toJson(const FanRelease& value) {
    Out out = Out::object();
    if (value.reason) out["reason"] = rawValue(*value.reason);
    out["at"] = number(platform::dates::secondsSince2001(value.at));
    out["fans"] = integers(value.fans);
    Out readings = Out::array();
    for (const auto& reading : value.readings) readings.push_back(toJson(reading));
    out["readings"] = std::move(readings);
    out["reassertions"] = value.reassertions;
    return out;
}

Out toJson(const FanHelperReply::Hello& value) {
    Out out{{"protocolVersion", value.protocolVersion}};
    if (value.cdhash) out["cdhash"] = *value.cdhash;
    out["build"] = value.build;
    return out;
}

Out toJson(const FanHelperReply::Status& value) {
    Out out{{"state", FanHelperReply::rawValue(value.state)},
            {"controlling", value.controlling},
            {"safeHold", value.safeHold}};
    if (value.request) out["request"] = toJson(*value.request);
    Out fans = Out::array();
    for (const auto& fan : value.fans) fans.push_back(toJson(fan));
    out["fans"] = std::move(fans);
    if (value.hottestDie) out["hottestDie"] = number(*value.hottestDie);
    out["sensorCount"] = value.sensorCount;
    if (value.reason) out["reason"] = rawValue(*value.reason);
    out["recoveredOrphan"] = value.recoveredOrphan;
    out["clients"] = value.clients;
    if (value.setByPellory) out["setByPellory"] = integers(*value.setByPellory);
    if (value.lastRelease) out["lastRelease"] = toJson(*value.lastRelease);
    return out;
}

Out toJson(const FanHelperReply::ApplyResult& value) {
    Out out{{"accepted", value.accepted}};
    if (value.reason) out["reason"] = rawValue(*value.reason);
    out["status"] = toJson(value.status);
    return out;
}

Out toJson(const FanHelperReply::ReleaseResult& value) {
    Out out{{"released", value.released}, {"fans", integers(value.fans)}};
    if (value.reason) out["reason"] = rawValue(*value.reason);
    out["status"] = toJson(value.status);
    if (value.unrecorded) out["unrecorded"] = integers(*value.unrecorded);
    return out;
}

Out toJson(const FanHelperCall& value) {
    Out out{{"selector", rawValue(value.selector)}};
    if (value.selector == FanHelperSelector::apply) {
        out["level"] = number(value.level);
        out["max"] = value.max;
    }
    return out;
}

template <class T>
std::string dump(const T& value) {
    try {
        return toJson(value).dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

// --- Decoding

std::string quoted(std::string_view key) { return fmt::format("\"{}\"", key); }

Result<double> numberValue(const Json& value, std::string_view key) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "Infinity") return std::numeric_limits<double>::infinity();
        if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
        if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    }
    return std::unexpected(DecodingError::wrongType(quoted(key), "a number"));
}

Result<double> requiredNumber(const Json& object, std::string_view key) {
    auto found = json::member(object, key);
    if (!found) return std::unexpected(found.error());
    return numberValue(**found, key);
}

Result<std::optional<double>> optionalNumber(const Json& object, std::string_view key) {
    const Json* found = json::optionalMember(object, key);
    if (!found) return std::optional<double>();
    auto value = numberValue(*found, key);
    if (!value) return std::unexpected(value.error());
    return std::optional<double>(*value);
}

Result<std::optional<std::int64_t>> optionalInteger(const Json& object, std::string_view key) {
    const Json* found = json::optionalMember(object, key);
    if (!found) return std::optional<std::int64_t>();
    auto value = json::integerValue(*found, quoted(key));
    if (!value) return std::unexpected(value.error());
    return std::optional<std::int64_t>(*value);
}

// Absent reads as false.
Result<bool> optionalBoolean(const Json& object, std::string_view key) {
    if (!json::optionalMember(object, key)) return false;
    return json::boolean(object, key);
}

Result<std::vector<std::int64_t>> integerList(const Json& value, std::string_view key) {
    if (!value.is_array()) return std::unexpected(DecodingError::wrongType(quoted(key), "a list"));
    std::vector<std::int64_t> list;
    for (const auto& element : value) {
        auto item = json::integerValue(element, fmt::format("an element of \"{}\"", key));
        if (!item) return std::unexpected(item.error());
        list.push_back(*item);
    }
    return list;
}

Result<std::vector<std::int64_t>> requiredIntegers(const Json& object, std::string_view key) {
    auto found = json::member(object, key);
    if (!found) return std::unexpected(found.error());
    return integerList(**found, key);
}

Result<std::optional<std::vector<std::int64_t>>> optionalIntegers(const Json& object, std::string_view key) {
    const Json* found = json::optionalMember(object, key);
    if (!found) return std::optional<std::vector<std::int64_t>>();
    auto list = integerList(*found, key);
    if (!list) return std::unexpected(list.error());
    return std::optional(std::move(*list));
}

// A text outside the known names reads as unknown.
Result<std::optional<FanReason>> optionalReason(const Json& object) {
    const Json* found = json::optionalMember(object, "reason");
    if (!found) return std::optional<FanReason>();
    auto text = json::stringValue(*found, quoted("reason"));
    if (!text) return std::unexpected(text.error());
    return std::optional(fanReason(*text).value_or(FanReason::unknown));
}

Result<Json> parse(std::string_view bytes) {
    Json value = Json::parse(bytes, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(DecodingError::corrupted("The fan helper's record is not valid JSON."));
    return value;
}

// Every failure below returns at once, so nothing is kept of a record that fails.
#define TRY(name, expression) \
    auto name = (expression); \
    if (!name) return std::unexpected(std::move(name).error())

Result<FanRequest> requestFrom(const Json& object) {
    TRY(level, requiredNumber(object, "level"));
    TRY(max, json::boolean(object, "max"));
    if (*max) return FanRequest::max();
    if (!std::isfinite(*level)) return std::unexpected(DecodingError::corrupted("A boost level must be a number"));
    return *FanRequest::make(*level, false);
}

Result<FanReading> readingFrom(const Json& object) {
    TRY(index, json::integer(object, "index"));
    TRY(actual, requiredNumber(object, "actual"));
    TRY(minimum, requiredNumber(object, "minimum"));
    TRY(maximum, requiredNumber(object, "maximum"));
    TRY(target, requiredNumber(object, "target"));
    TRY(mode, optionalInteger(object, "mode"));
    TRY(minimumDerived, optionalBoolean(object, "minimumDerived"));
    TRY(maximumDerived, optionalBoolean(object, "maximumDerived"));
    return FanReading{*index, *actual, *minimum, *maximum, *target, *mode, *minimumDerived, *maximumDerived};
}

Result<FanReleaseReading> releaseReadingFrom(const Json& object) {
    TRY(index, json::integer(object, "index"));
    TRY(target, requiredNumber(object, "target"));
    TRY(actual, requiredNumber(object, "actual"));
    TRY(mode, optionalInteger(object, "mode"));
    return FanReleaseReading{*index, *target, *actual, *mode};
}

template <class T>
Result<std::vector<T>> listOf(const Json& object, std::string_view key, Result<T> (*element)(const Json&)) {
    auto found = json::member(object, key);
    if (!found) return std::unexpected(found.error());
    if (!(*found)->is_array()) return std::unexpected(DecodingError::wrongType(quoted(key), "a list"));
    std::vector<T> list;
    for (const auto& item : **found) {
        if (!item.is_object())
            return std::unexpected(DecodingError::wrongType(fmt::format("an element of \"{}\"", key), "an object"));
        TRY(value, element(item));
        list.push_back(std::move(*value));
    }
    return list;
}

Result<const Json*> objectMember(const Json& object, std::string_view key) {
    auto found = json::member(object, key);
    if (!found) return std::unexpected(found.error());
    if (!(*found)->is_object()) return std::unexpected(DecodingError::wrongType(quoted(key), "an object"));
    return *found;
}

Result<FanRelease> releaseFrom(const Json& object) {
    TRY(reason, optionalReason(object));
    TRY(at, requiredNumber(object, "at"));
    if (!std::isfinite(*at))
        return std::unexpected(DecodingError::corrupted("A hand-back's date must be a finite number."));
    TRY(fans, requiredIntegers(object, "fans"));
    TRY(readings, listOf<FanReleaseReading>(object, "readings", releaseReadingFrom));
    TRY(reassertions, json::integer(object, "reassertions"));
    return FanRelease{*reason, platform::dates::fromSecondsSince2001(*at), std::move(*fans), std::move(*readings),
                      *reassertions};
}

Result<FanHelperReply::Hello> helloFrom(const Json& object) {
    TRY(version, json::integer(object, "protocolVersion"));
    std::optional<std::string> cdhash;
    if (const Json* found = json::optionalMember(object, "cdhash")) {
        TRY(text, json::stringValue(*found, quoted("cdhash")));
        cdhash = std::move(*text);
    }
    TRY(build, json::string(object, "build"));
    return FanHelperReply::Hello{*version, std::move(cdhash), std::move(*build)};
}

Result<FanHelperReply::Status> statusFrom(const Json& object) {
    FanHelperReply::Status status;
    TRY(state, json::string(object, "state"));
    status.state = FanHelperReply::state(*state).value_or(FanHelperReply::Status::State::unknown);
    TRY(controlling, json::boolean(object, "controlling"));
    status.controlling = *controlling;
    TRY(safeHold, json::boolean(object, "safeHold"));
    status.safeHold = *safeHold;
    if (const Json* found = json::optionalMember(object, "request")) {
        if (!found->is_object()) return std::unexpected(DecodingError::wrongType(quoted("request"), "an object"));
        TRY(request, requestFrom(*found));
        status.request = *request;
    }
    TRY(fans, listOf<FanReading>(object, "fans", readingFrom));
    status.fans = std::move(*fans);
    TRY(hottest, optionalNumber(object, "hottestDie"));
    status.hottestDie = *hottest;
    TRY(sensors, json::integer(object, "sensorCount"));
    status.sensorCount = *sensors;
    TRY(reason, optionalReason(object));
    status.reason = *reason;
    TRY(orphan, json::boolean(object, "recoveredOrphan"));
    status.recoveredOrphan = *orphan;
    TRY(clients, json::integer(object, "clients"));
    status.clients = *clients;
    TRY(setByPellory, optionalIntegers(object, "setByPellory"));
    status.setByPellory = std::move(*setByPellory);
    if (const Json* found = json::optionalMember(object, "lastRelease")) {
        if (!found->is_object()) return std::unexpected(DecodingError::wrongType(quoted("lastRelease"), "an object"));
        TRY(release, releaseFrom(*found));
        status.lastRelease = std::move(*release);
    }
    return status;
}

Result<FanHelperReply::ApplyResult> applyFrom(const Json& object) {
    TRY(accepted, json::boolean(object, "accepted"));
    TRY(reason, optionalReason(object));
    TRY(statusObject, objectMember(object, "status"));
    TRY(status, statusFrom(**statusObject));
    return FanHelperReply::ApplyResult{*accepted, *reason, std::move(*status)};
}

Result<FanHelperReply::ReleaseResult> releaseResultFrom(const Json& object) {
    TRY(released, json::boolean(object, "released"));
    TRY(fans, requiredIntegers(object, "fans"));
    TRY(reason, optionalReason(object));
    TRY(statusObject, objectMember(object, "status"));
    TRY(status, statusFrom(**statusObject));
    TRY(unrecorded, optionalIntegers(object, "unrecorded"));
    return FanHelperReply::ReleaseResult{*released, std::move(*fans), *reason, std::move(*status),
                                         std::move(*unrecorded)};
}

Result<FanHelperCall> callFrom(const Json& object) {
    TRY(name, json::string(object, "selector"));
    const auto selector = fanHelperSelector(*name);
    if (!selector)
        return std::unexpected(
            DecodingError::corrupted(fmt::format("The fan helper has no call named \"{}\".", *name)));
    FanHelperCall call{*selector};
    if (*selector == FanHelperSelector::apply) {
        TRY(level, requiredNumber(object, "level"));
        TRY(max, json::boolean(object, "max"));
        call.level = *level;
        call.max = *max;
    }
    return call;
}

#undef TRY

template <class T>
Result<T> decodeObject(std::string_view bytes, Result<T> (*from)(const Json&)) {
    auto value = parse(bytes);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) return std::unexpected(DecodingError::wrongType("the fan helper's record", "an object"));
    return from(*value);
}

}  // namespace

std::string_view rawValue(FanReason reason) { return reasonNames.at(static_cast<std::size_t>(reason)); }
std::optional<FanReason> fanReason(std::string_view rawValue) { return fromName<FanReason>(reasonNames, rawValue); }

std::string_view rawValue(FanHelperSelector selector) { return selectorNames.at(static_cast<std::size_t>(selector)); }
std::optional<FanHelperSelector> fanHelperSelector(std::string_view rawValue) {
    return fromName<FanHelperSelector>(selectorNames, rawValue);
}

std::optional<FanRequest> FanRequest::make(double level, bool max) {
    if (max) return FanRequest::max();
    if (!std::isfinite(level)) return std::nullopt;
    return FanRequest{level <= 0 ? 0.0 : std::min(level, 1.0), false};
}

namespace {

std::string rpm(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e9) return "\u2013";
    return fmt::format("{}", static_cast<std::int64_t>(std::round(value)));
}

}  // namespace

std::string FanReleaseReading::summary() const {
    return fmt::format("fan {} target {} actual {} mode {}", index, rpm(target), rpm(actual),
                       mode ? std::to_string(*mode) : "\u2013");
}

std::string FanRelease::readingsSummary() const {
    std::string text;
    for (const auto& reading : readings) {
        if (!text.empty()) text += "; ";
        text += reading.summary();
    }
    return text;
}

std::string FanRelease::reasonName() const { return reason ? std::string(rawValue(*reason)) : "asked"; }

namespace FanHelperReply {

std::string_view rawValue(Status::State state) { return stateNames.at(static_cast<std::size_t>(state)); }
std::optional<Status::State> state(std::string_view rawValue) { return fromName<Status::State>(stateNames, rawValue); }

std::string encode(const Hello& value) { return dump(value); }
std::string encode(const Status& value) { return dump(value); }
std::string encode(const ApplyResult& value) { return dump(value); }
std::string encode(const ReleaseResult& value) { return dump(value); }
std::string encode(const FanRequest& value) { return dump(value); }
std::string encode(const FanRelease& value) { return dump(value); }
std::string encode(const FanReleaseReading& value) { return dump(value); }
std::string encode(const FanReading& value) { return dump(value); }
std::string encode(const FanHelperCall& value) { return dump(value); }

template <>
Result<Hello> decode<Hello>(std::string_view bytes) {
    return decodeObject<Hello>(bytes, helloFrom);
}
template <>
Result<Status> decode<Status>(std::string_view bytes) {
    return decodeObject<Status>(bytes, statusFrom);
}
template <>
Result<ApplyResult> decode<ApplyResult>(std::string_view bytes) {
    return decodeObject<ApplyResult>(bytes, applyFrom);
}
template <>
Result<ReleaseResult> decode<ReleaseResult>(std::string_view bytes) {
    return decodeObject<ReleaseResult>(bytes, releaseResultFrom);
}
template <>
Result<FanRequest> decode<FanRequest>(std::string_view bytes) {
    return decodeObject<FanRequest>(bytes, requestFrom);
}
template <>
Result<FanRelease> decode<FanRelease>(std::string_view bytes) {
    return decodeObject<FanRelease>(bytes, releaseFrom);
}
template <>
Result<FanReleaseReading> decode<FanReleaseReading>(std::string_view bytes) {
    return decodeObject<FanReleaseReading>(bytes, releaseReadingFrom);
}
template <>
Result<FanReading> decode<FanReading>(std::string_view bytes) {
    return decodeObject<FanReading>(bytes, readingFrom);
}
template <>
Result<FanHelperCall> decode<FanHelperCall>(std::string_view bytes) {
    return decodeObject<FanHelperCall>(bytes, callFrom);
}

}  // namespace FanHelperReply
}  // namespace pellory
