#include "netshared/NetFilterReply.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "CoreKit/selection/Trimming.h"
#include "netshared/ExactText.h"

namespace pellory::net {

using Json = nlohmann::json;

std::string NetFilterIdentity::serviceName(std::string_view team) {
    return std::string(team) + "." + std::string(bundleIdentifier);
}

std::string_view callName(NetFilterCall call) {
    switch (call) {
    case NetFilterCall::hello: return "hello";
    case NetFilterCall::flowsSinceToken: return "flowsSinceToken";
    case NetFilterCall::status: return "status";
    }
    return "hello";
}

namespace {

Json real(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

// A text that is not UTF-8 travels readable under its key and exactly as hex under the key with
// this suffix.
constexpr std::string_view exactSuffix = "Hex";

void putText(Json& object, const std::string& key, const std::string& value) {
    if (text::isValidUTF8(value)) {
        object[key] = value;
        return;
    }
    object[key] = readableText(value);
    object[key + std::string(exactSuffix)] = hexOf(value);
}

// Readers: each returns false when the member breaks a rule.
const Json* present(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// The exact bytes when the text came with them; false when they are not hex.
bool readExact(const Json& object, const char* key, std::string& out) {
    const Json* exact = present(object, (std::string(key) + std::string(exactSuffix)).c_str());
    if (!exact) {
        out = object.find(key)->get<std::string>();
        return true;
    }
    if (!exact->is_string()) return false;
    auto bytes = bytesOfHex(exact->get_ref<const std::string&>());
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

bool readText(const Json& object, const char* key, std::string& out) {
    const Json* value = present(object, key);
    if (!value || !value->is_string()) return false;
    return readExact(object, key, out);
}

bool readOptionalText(const Json& object, const char* key, std::optional<std::string>& out) {
    const Json* value = present(object, key);
    if (!value) {
        out.reset();
        return true;
    }
    if (!value->is_string()) return false;
    std::string text;
    if (!readExact(object, key, text)) return false;
    out = std::move(text);
    return true;
}

bool readFlag(const Json& object, const char* key, bool& out) {
    const Json* value = present(object, key);
    if (!value || !value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

bool realValue(const Json& value, double& out) {
    if (value.is_number()) {
        out = value.get<double>();
        return true;
    }
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text == "inf")
        out = std::numeric_limits<double>::infinity();
    else if (text == "-inf")
        out = -std::numeric_limits<double>::infinity();
    else if (text == "nan")
        out = std::numeric_limits<double>::quiet_NaN();
    else
        return false;
    return true;
}

bool readReal(const Json& object, const char* key, double& out) {
    const Json* value = present(object, key);
    return value && realValue(*value, out);
}

bool readOptionalReal(const Json& object, const char* key, std::optional<double>& out) {
    const Json* value = present(object, key);
    if (!value) {
        out.reset();
        return true;
    }
    double number = 0;
    if (!realValue(*value, number)) return false;
    out = number;
    return true;
}

bool readInteger(const Json& object, const char* key, std::int64_t min, std::int64_t max, std::int64_t& out) {
    const Json* value = present(object, key);
    if (!value) return false;
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(max)) return false;
        out = static_cast<std::int64_t>(number);
    } else if (value->is_number_integer()) {
        out = value->get<std::int64_t>();
    } else if (value->is_number_float()) {
        double number = value->get<double>();
        // 2^63 is the first double above every int64.
        if (std::trunc(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return false;
        out = static_cast<std::int64_t>(number);
    } else {
        return false;
    }
    return out >= min && out <= max;
}

bool readUnsigned(const Json& object, const char* key, std::uint64_t& out) {
    const Json* value = present(object, key);
    if (!value) return false;
    if (value->is_number_unsigned()) {
        out = value->get<std::uint64_t>();
        return true;
    }
    if (value->is_number_integer()) return false;  // a negative number
    if (value->is_number_float()) {
        double number = value->get<double>();
        if (std::trunc(number) != number || number < 0 || number >= 18446744073709551616.0) return false;
        out = static_cast<std::uint64_t>(number);
        return true;
    }
    return false;
}

constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

Json flowJSON(const NetFilterReply::Flow& flow) {
    Json json = Json::object();
    json["pid"] = flow.pid;
    json["processStartedAt"] = real(flow.processStartedAt);
    putText(json, "executablePath", flow.executablePath);
    putText(json, "processName", flow.processName);
    if (flow.signingIdentifier) putText(json, "signingIdentifier", *flow.signingIdentifier);
    if (flow.teamIdentifier) putText(json, "teamIdentifier", *flow.teamIdentifier);
    json["isVerified"] = flow.isVerified;
    putText(json, "localAddress", flow.localAddress);
    json["localPort"] = flow.localPort;
    putText(json, "remoteAddress", flow.remoteAddress);
    json["remotePort"] = flow.remotePort;
    if (flow.remoteHostname) putText(json, "remoteHostname", *flow.remoteHostname);
    json["isIPv6"] = flow.isIPv6;
    json["isUDP"] = flow.isUDP;
    json["firstSeen"] = real(flow.firstSeen);
    json["lastSeen"] = real(flow.lastSeen);
    json["bytesIn"] = flow.bytesIn;
    json["bytesOut"] = flow.bytesOut;
    json["token"] = flow.token;
    return json;
}

std::optional<NetFilterReply::Flow> flowFrom(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    NetFilterReply::Flow flow;
    std::int64_t pid = 0;
    bool ok =
        readInteger(json, "pid", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                    pid) &&
        readReal(json, "processStartedAt", flow.processStartedAt) &&
        readText(json, "executablePath", flow.executablePath) && readText(json, "processName", flow.processName) &&
        readOptionalText(json, "signingIdentifier", flow.signingIdentifier) &&
        readOptionalText(json, "teamIdentifier", flow.teamIdentifier) &&
        readFlag(json, "isVerified", flow.isVerified) && readText(json, "localAddress", flow.localAddress) &&
        readInteger(json, "localPort", int64Min, int64Max, flow.localPort) &&
        readText(json, "remoteAddress", flow.remoteAddress) &&
        readInteger(json, "remotePort", int64Min, int64Max, flow.remotePort) &&
        readOptionalText(json, "remoteHostname", flow.remoteHostname) && readFlag(json, "isIPv6", flow.isIPv6) &&
        readFlag(json, "isUDP", flow.isUDP) && readReal(json, "firstSeen", flow.firstSeen) &&
        readReal(json, "lastSeen", flow.lastSeen) && readUnsigned(json, "bytesIn", flow.bytesIn) &&
        readUnsigned(json, "bytesOut", flow.bytesOut) && readInteger(json, "token", int64Min, int64Max, flow.token);
    if (!ok) return std::nullopt;
    flow.pid = static_cast<std::int32_t>(pid);
    return flow;
}

// Every text was made UTF-8 above, so this does not throw; the replacement is a last guard.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<Json> parseObject(std::string_view data) {
    Json json = Json::parse(data, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

}  // namespace

std::string NetFilterReply::encode(const Hello& record) {
    Json json = Json::object();
    json["protocolVersion"] = record.protocolVersion;
    putText(json, "build", record.build);
    putText(json, "shortVersion", record.shortVersion);
    if (record.cdHash) putText(json, "cdHash", *record.cdHash);
    if (record.source) putText(json, "source", *record.source);
    if (record.reach) putText(json, "reach", *record.reach);
    if (record.startedAt) json["startedAt"] = real(*record.startedAt);
    return dump(json);
}

std::string NetFilterReply::encode(const Flow& record) { return dump(flowJSON(record)); }

std::string NetFilterReply::encode(const Flows& record) {
    Json flows = Json::array();
    for (const auto& flow : record.flows) flows.push_back(flowJSON(flow));
    Json json = Json::object();
    json["flows"] = std::move(flows);
    json["token"] = record.token;
    json["droppedOlder"] = record.droppedOlder;
    json["missed"] = record.missed;
    return dump(json);
}

std::string NetFilterReply::encode(const Status& record) {
    Json json = Json::object();
    if (record.secondsSinceLastFlow) json["secondsSinceLastFlow"] = real(*record.secondsSinceLastFlow);
    json["flowsSeen"] = record.flowsSeen;
    json["startedAt"] = real(record.startedAt);
    json["canBlock"] = record.canBlock;
    return dump(json);
}

template <>
std::optional<NetFilterReply::Hello> NetFilterReply::decode<NetFilterReply::Hello>(std::string_view data) {
    auto json = parseObject(data);
    if (!json) return std::nullopt;
    Hello hello;
    if (!readInteger(*json, "protocolVersion", int64Min, int64Max, hello.protocolVersion) ||
        !readText(*json, "build", hello.build) || !readText(*json, "shortVersion", hello.shortVersion) ||
        !readOptionalText(*json, "cdHash", hello.cdHash) || !readOptionalText(*json, "source", hello.source) ||
        !readOptionalText(*json, "reach", hello.reach) || !readOptionalReal(*json, "startedAt", hello.startedAt))
        return std::nullopt;
    return hello;
}

template <>
std::optional<NetFilterReply::Flow> NetFilterReply::decode<NetFilterReply::Flow>(std::string_view data) {
    auto json = parseObject(data);
    if (!json) return std::nullopt;
    return flowFrom(*json);
}

template <>
std::optional<NetFilterReply::Flows> NetFilterReply::decode<NetFilterReply::Flows>(std::string_view data) {
    auto json = parseObject(data);
    if (!json) return std::nullopt;
    const Json* list = present(*json, "flows");
    if (!list || !list->is_array()) return std::nullopt;
    Flows flows;
    for (const auto& element : *list) {
        auto flow = flowFrom(element);
        if (!flow) return std::nullopt;
        flows.flows.push_back(std::move(*flow));
    }
    if (!readInteger(*json, "token", int64Min, int64Max, flows.token) ||
        !readFlag(*json, "droppedOlder", flows.droppedOlder))
        return std::nullopt;
    if (present(*json, "missed") && !readInteger(*json, "missed", 0, int64Max, flows.missed)) return std::nullopt;
    return flows;
}

template <>
std::optional<NetFilterReply::Status> NetFilterReply::decode<NetFilterReply::Status>(std::string_view data) {
    auto json = parseObject(data);
    if (!json) return std::nullopt;
    Status status;
    if (!readOptionalReal(*json, "secondsSinceLastFlow", status.secondsSinceLastFlow) ||
        !readInteger(*json, "flowsSeen", int64Min, int64Max, status.flowsSeen) ||
        !readReal(*json, "startedAt", status.startedAt) || !readFlag(*json, "canBlock", status.canBlock))
        return std::nullopt;
    return status;
}

}  // namespace pellory::net
