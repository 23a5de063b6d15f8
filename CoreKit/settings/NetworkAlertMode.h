#pragma once
// When the network monitor posts an alert. The case name is the raw value and the stored form.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class NetworkAlertMode { off, newApps, newAppsAndHosts };

inline constexpr std::array<NetworkAlertMode, 3> allNetworkAlertModes{NetworkAlertMode::off, NetworkAlertMode::newApps,
                                                                      NetworkAlertMode::newAppsAndHosts};

constexpr std::string_view rawValue(NetworkAlertMode mode) {
    switch (mode) {
    case NetworkAlertMode::off: return "off";
    case NetworkAlertMode::newApps: return "newApps";
    case NetworkAlertMode::newAppsAndHosts: return "newAppsAndHosts";
    }
    return {};
}
constexpr std::string_view name(NetworkAlertMode mode) { return rawValue(mode); }
constexpr std::string_view id(NetworkAlertMode mode) { return rawValue(mode); }

// Exact, case-sensitive case name; nothing for any other text.
constexpr std::optional<NetworkAlertMode> networkAlertModeNamed(std::string_view text) {
    for (auto mode : allNetworkAlertModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

constexpr std::string_view displayName(NetworkAlertMode mode) {
    switch (mode) {
    case NetworkAlertMode::off: return "Never";
    case NetworkAlertMode::newApps: return "A program I have not seen before";
    case NetworkAlertMode::newAppsAndHosts: return "That, and new places a program connects to";
    }
    return {};
}

constexpr bool alertsOnNewApps(NetworkAlertMode mode) { return mode != NetworkAlertMode::off; }
constexpr bool alertsOnNewHosts(NetworkAlertMode mode) { return mode == NetworkAlertMode::newAppsAndHosts; }

}  // namespace pellory
