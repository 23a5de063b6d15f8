#include "MonitorKit/Formats.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "MonitorKit/SystemMonitor.h"

namespace pellory {

namespace ByteFormat {

std::string compact(std::uint64_t bytes) {
    static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[64];
    if (value >= 100 || unit == 0) {
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

std::string percent(double fraction) {
    if (!std::isfinite(fraction)) return "0%";
    return std::to_string(static_cast<long long>(std::round(fraction * 100))) + "%";
}

}  // namespace ByteFormat

namespace PowerFormat {

std::string watts(double watts) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f W", std::fabs(watts));
    return text;
}

std::string celsius(double celsius) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f °C", celsius);
    return text;
}

std::string summary(const PowerSnapshot& power) {
    std::vector<std::string> parts;
    if (power.watts && std::fabs(*power.watts) >= 0.05) {
        if (power.isCharging)
            parts.push_back("Charging at " + watts(*power.watts));
        else if (*power.watts < 0)
            parts.push_back("Using " + watts(*power.watts));
        else
            parts.push_back(watts(*power.watts));
    } else if (power.isPluggedIn) {
        parts.emplace_back("On the adapter");
    }
    if (power.adapterWatts)
        parts.push_back(std::to_string(*power.adapterWatts) + " W adapter");
    else if (power.isPluggedIn && !power.isCharging)
        parts.emplace_back("not charging");
    if (power.chargePercent) parts.push_back(std::to_string(*power.chargePercent) + "%");
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += " · ";
        text += part;
    }
    return text;
}

std::string thermal(ThermalState state) {
    switch (state) {
    case ThermalState::nominal: return "normal";
    case ThermalState::fair: return "warm";
    case ThermalState::serious: return "hot";
    case ThermalState::critical: return "overheating";
    case ThermalState::unknown: break;
    }
    return "unknown";
}

}  // namespace PowerFormat

}  // namespace pellory
