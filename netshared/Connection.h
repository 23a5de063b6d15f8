#pragma once
// What a network connection is to the monitor: its two ends, its kind, one connection as a
// source saw it, the identity that follows it from one poll to the next, the program it belongs
// to and what a source can see. Plain values shared by the program and the filter program.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "CoreKit/foundation/DecodingError.h"

namespace pellory::net {

struct Endpoint {
    std::string address;  // numeric, without brackets, port or zone
    std::uint16_t port = 0;
    bool isIPv6 = false;

    // 192.0.2.10:443, or [2001:db8::1]:443 for IPv6; the flag alone decides the form.
    std::string display() const;
    const std::string& host() const { return address; }
    bool isPrivate() const { return isPrivate(address); }

    // The well-known service on a port ("HTTPS" for 443), or none.
    static std::optional<std::string_view> service(std::uint16_t port);
    // 4 bytes for IPv4 text, else 16 for IPv6 text, else none.
    static std::optional<std::vector<std::uint8_t>> octets(std::string_view address);
    // Local, private, shared, link-local, loopback, unspecified or multicast ranges.
    static bool isPrivate(std::string_view address);

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

nlohmann::json toJSON(const Endpoint& endpoint);
std::expected<Endpoint, DecodingError> endpointFromJSON(const nlohmann::json& json);

enum class FlowState { established, listening, datagram };
inline constexpr FlowState allFlowStates[] = {FlowState::established, FlowState::listening, FlowState::datagram};
std::string_view rawValue(FlowState state);
std::optional<FlowState> flowState(std::string_view rawValue);
std::expected<FlowState, DecodingError> flowStateFromJSON(const nlohmann::json& json);

struct FlowKey {
    std::int32_t pid = 0;
    double processStartedAt = 0;
    std::uint16_t localPort = 0;
    std::string remoteAddress;
    std::uint16_t remotePort = 0;

    friend bool operator==(const FlowKey&, const FlowKey&) = default;
};

// The program: its executable path is its whole identity; the fallback name is only shown.
struct AppKey {
    std::string executablePath;
    std::string fallbackName;

    // FNV-1a 64 of the path in lower-case base 36: the same on every run and every machine.
    std::string stableIdentifier() const;

    friend bool operator==(const AppKey& a, const AppKey& b) { return a.executablePath == b.executablePath; }
};

nlohmann::json toJSON(const AppKey& key);
std::expected<AppKey, DecodingError> appKeyFromJSON(const nlohmann::json& json);

struct Flow {
    std::int32_t pid = 0;
    double processStartedAt = 0;  // seconds since 1970; with pid it tells a reused pid apart
    std::string name;
    std::string executablePath;  // may be empty
    Endpoint local;
    Endpoint remote;  // empty address when there is no remote end
    FlowState state = FlowState::established;
    double firstSeen = 0;
    double lastSeen = 0;

    FlowKey key() const { return {pid, processStartedAt, local.port, remote.address, remote.port}; }
    FlowKey id() const { return key(); }
    AppKey app() const { return {executablePath, name}; }
    // Seconds since firstSeen, never negative.
    double age(double at) const { return at - firstSeen > 0 ? at - firstSeen : 0; }

    friend bool operator==(const Flow&, const Flow&) = default;
};

// What a source can see: the user's own processes every `seconds`, every connection live (the
// filter's kernel hook), or the whole computer sampled four times a second (the filter's fallback).
struct FlowScope {
    // Whose connections the filter gives this program: every user's, or only its own user's.
    enum class Reach { everyUser, ownUser };
    struct OwnUserPolled {
        int seconds = 3;
        friend bool operator==(const OwnUserPolled&, const OwnUserPolled&) = default;
    };
    struct SystemWideLive {
        Reach reach = Reach::everyUser;
        friend bool operator==(const SystemWideLive&, const SystemWideLive&) = default;
    };
    struct SystemWideSampled {
        Reach reach = Reach::everyUser;
        friend bool operator==(const SystemWideSampled&, const SystemWideSampled&) = default;
    };
    std::variant<OwnUserPolled, SystemWideLive, SystemWideSampled> value = OwnUserPolled{};

    static FlowScope ownUserPolled(int seconds) { return {OwnUserPolled{seconds}}; }
    static FlowScope systemWideLive(Reach reach = Reach::everyUser) { return {SystemWideLive{reach}}; }
    static FlowScope systemWideSampled(Reach reach = Reach::everyUser) { return {SystemWideSampled{reach}}; }
    // Read by the filter, which sees the whole system, whatever share of it this program is given.
    bool isSystemWide() const { return !std::holds_alternative<OwnUserPolled>(value); }
    Reach reach() const {
        if (const auto* live = std::get_if<SystemWideLive>(&value)) return live->reach;
        if (const auto* sampled = std::get_if<SystemWideSampled>(&value)) return sampled->reach;
        return Reach::ownUser;
    }
    // A connection that opens and closes between two samples is never seen.
    bool missesShortFlows() const { return !std::holds_alternative<SystemWideLive>(value); }

    friend bool operator==(const FlowScope&, const FlowScope&) = default;
};

}  // namespace pellory::net

template <>
struct std::hash<pellory::net::Endpoint> {
    std::size_t operator()(const pellory::net::Endpoint& endpoint) const noexcept;
};
template <>
struct std::hash<pellory::net::FlowKey> {
    std::size_t operator()(const pellory::net::FlowKey& key) const noexcept;
};
template <>
struct std::hash<pellory::net::AppKey> {
    std::size_t operator()(const pellory::net::AppKey& key) const noexcept {
        return std::hash<std::string>{}(key.executablePath);
    }
};
template <>
struct std::hash<pellory::net::Flow> {
    std::size_t operator()(const pellory::net::Flow& flow) const noexcept;
};
