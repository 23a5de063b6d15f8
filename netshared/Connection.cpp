#include "netshared/Connection.h"

#include <array>

#include "CoreKit/foundation/HashCombine.h"
#include "CoreKit/foundation/JSONCoding.h"
#include "PlatformKit/net/AddressText.h"

namespace pellory::net {

std::string Endpoint::display() const {
    if (isIPv6) return "[" + address + "]:" + std::to_string(port);
    return address + ":" + std::to_string(port);
}

std::optional<std::string_view> Endpoint::service(std::uint16_t port) {
    switch (port) {
    case 22: return "SSH";
    case 25:
    case 465:
    case 587: return "Mail";
    case 53: return "DNS";
    case 80: return "HTTP";
    case 123: return "NTP";
    case 143:
    case 993: return "IMAP";
    case 443: return "HTTPS";
    case 1935: return "RTMP";
    case 3478:
    case 19302: return "STUN";
    case 5060:
    case 5061: return "SIP";
    case 5223: return "XMPP over TLS";
    case 8080:
    case 8443: return "HTTP (alt)";
    default: return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> Endpoint::octets(std::string_view address) {
    return platform::net::addressBytes(address);
}

bool Endpoint::isPrivate(std::string_view address) {
    const auto bytes = octets(address);
    if (!bytes) return false;
    const auto& b = *bytes;
    if (b.size() == 4) {
        const int a = b[0], second = b[1];
        return a == 0 || a == 10 || a == 127 || (a == 100 && second >= 64 && second <= 127) ||
               (a == 169 && second == 254) || (a == 172 && second >= 16 && second <= 31) ||
               (a == 192 && second == 168) || a >= 224;
    }
    bool leadingZero = true;
    for (std::size_t i = 0; i < 15; ++i) leadingZero = leadingZero && b[i] == 0;
    if (leadingZero && (b[15] == 0 || b[15] == 1)) return true;
    if ((b[0] & 0xFE) == 0xFC) return true;
    if (b[0] == 0xFF) return true;
    return b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF;
}

nlohmann::json toJSON(const Endpoint& endpoint) {
    return {{"address", endpoint.address}, {"port", endpoint.port}, {"isIPv6", endpoint.isIPv6}};
}

std::expected<Endpoint, DecodingError> endpointFromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::unexpected(DecodingError::wrongType("an endpoint", "an object"));
    auto address = json::string(json, "address");
    if (!address) return std::unexpected(address.error());
    auto port = json::integer(json, "port", 0, 65535);
    if (!port) return std::unexpected(port.error());
    auto isIPv6 = json::boolean(json, "isIPv6");
    if (!isIPv6) return std::unexpected(isIPv6.error());
    return Endpoint{*address, static_cast<std::uint16_t>(*port), *isIPv6};
}

std::string_view rawValue(FlowState state) {
    switch (state) {
    case FlowState::established: return "established";
    case FlowState::listening: return "listening";
    case FlowState::datagram: return "datagram";
    }
    return "established";
}

std::optional<FlowState> flowState(std::string_view raw) {
    for (auto state : allFlowStates)
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

std::expected<FlowState, DecodingError> flowStateFromJSON(const nlohmann::json& json) {
    auto text = json::stringValue(json, "a flow state");
    if (!text) return std::unexpected(text.error());
    if (auto state = flowState(*text)) return *state;
    return std::unexpected(DecodingError::corrupted("\"" + *text + "\" is not a flow state."));
}

std::string AppKey::stableIdentifier() const {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : executablePath) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    static constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    do {
        text.insert(text.begin(), digits[hash % 36]);
        hash /= 36;
    } while (hash != 0);
    return text;
}

nlohmann::json toJSON(const AppKey& key) {
    return {{"executablePath", key.executablePath}, {"fallbackName", key.fallbackName}};
}

std::expected<AppKey, DecodingError> appKeyFromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::unexpected(DecodingError::wrongType("a program key", "an object"));
    auto path = json::string(json, "executablePath");
    if (!path) return std::unexpected(path.error());
    auto name = json::string(json, "fallbackName");
    if (!name) return std::unexpected(name.error());
    return AppKey{*path, *name};
}

}  // namespace pellory::net

using pellory::hashCombine;

std::size_t std::hash<pellory::net::Endpoint>::operator()(const pellory::net::Endpoint& endpoint) const noexcept {
    std::size_t seed = std::hash<std::string>{}(endpoint.address);
    hashCombine(seed, endpoint.port);
    hashCombine(seed, endpoint.isIPv6);
    return seed;
}

std::size_t std::hash<pellory::net::FlowKey>::operator()(const pellory::net::FlowKey& key) const noexcept {
    std::size_t seed = std::hash<std::int32_t>{}(key.pid);
    hashCombine(seed, std::hash<double>{}(key.processStartedAt));
    hashCombine(seed, key.localPort);
    hashCombine(seed, std::hash<std::string>{}(key.remoteAddress));
    hashCombine(seed, key.remotePort);
    return seed;
}

std::size_t std::hash<pellory::net::Flow>::operator()(const pellory::net::Flow& flow) const noexcept {
    std::size_t seed = std::hash<pellory::net::FlowKey>{}(flow.key());
    hashCombine(seed, std::hash<std::string>{}(flow.name));
    hashCombine(seed, std::hash<std::string>{}(flow.executablePath));
    hashCombine(seed, std::hash<pellory::net::Endpoint>{}(flow.local));
    hashCombine(seed, static_cast<std::size_t>(flow.state));
    hashCombine(seed, std::hash<double>{}(flow.firstSeen));
    hashCombine(seed, std::hash<double>{}(flow.lastSeen));
    return seed;
}
