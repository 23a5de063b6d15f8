#pragma once
// The figure shown beside the menu-bar icon. The case name is the raw value and the stored form.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class MenuBarReadout { off, fanSpeed, chipTemperature };

inline constexpr std::array<MenuBarReadout, 3> allMenuBarReadouts{MenuBarReadout::off, MenuBarReadout::fanSpeed,
                                                                  MenuBarReadout::chipTemperature};

constexpr std::string_view rawValue(MenuBarReadout readout) {
    switch (readout) {
    case MenuBarReadout::off: return "off";
    case MenuBarReadout::fanSpeed: return "fanSpeed";
    case MenuBarReadout::chipTemperature: return "chipTemperature";
    }
    return {};
}
constexpr std::string_view name(MenuBarReadout readout) { return rawValue(readout); }
constexpr std::string_view id(MenuBarReadout readout) { return rawValue(readout); }

// Exact, case-sensitive case name; nothing for any other text.
constexpr std::optional<MenuBarReadout> menuBarReadoutNamed(std::string_view text) {
    for (auto readout : allMenuBarReadouts)
        if (rawValue(readout) == text) return readout;
    return std::nullopt;
}

constexpr std::string_view displayName(MenuBarReadout readout) {
    switch (readout) {
    case MenuBarReadout::off: return "Nothing";
    case MenuBarReadout::fanSpeed: return "Fan speed";
    case MenuBarReadout::chipTemperature: return "Chip temperature";
    }
    return {};
}

}  // namespace pellory
