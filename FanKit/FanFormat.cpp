#include "FanKit/FanFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace pellory {
namespace {

constexpr std::string_view enDash = "\u2013";
constexpr std::string_view figureSpace = "\u2007";
constexpr std::string_view separator = " \u00B7 ";

std::string thousands(double value) {
    return std::fabs(value) < 9950 ? fmt::format("{:.1f}k", value / 1000) : fmt::format("{:.0f}k", value / 1000);
}

// Characters as seen: every byte that does not continue a UTF-8 sequence starts one.
std::size_t visibleLength(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(std::string text) {
    std::string out;
    for (auto length = visibleLength(text); length < static_cast<std::size_t>(FanFormat::readoutWidth); ++length)
        out += figureSpace;
    return out + text;
}

// One to three values each, more as a span from the lowest to the highest.
std::string listed(const std::vector<double>& values) {
    if (values.size() > 3) {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        return FanFormat::grouped(*low) + std::string(enDash) + FanFormat::grouped(*high) + " rpm";
    }
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += separator;
        out += FanFormat::grouped(values[i]);
    }
    return out + " rpm";
}

}  // namespace

namespace FanFormat {

std::string grouped(double value) {
    if (!std::isfinite(value)) return std::string(enDash);
    const auto whole = static_cast<std::int64_t>(std::round(std::clamp(value, -1e12, 1e12)));
    std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string out;
    while (digits.size() >= 4) {
        out = "," + digits.substr(digits.size() - 3) + out;
        digits.resize(digits.size() - 3);
    }
    return (whole < 0 ? "-" : "") + digits + out;
}

std::string rpm(double value) { return grouped(value) + " rpm"; }

std::string compact(double value) {
    if (!std::isfinite(value)) return std::string(enDash);
    const double whole = std::round(value);
    if (std::fabs(whole) < 1000) return fmt::format("{:.0f}", whole);
    return thousands(value);
}

std::string degrees(double value) {
    if (!std::isfinite(value)) return std::string(enDash);
    return fmt::format("{:.0f}°", value);
}

std::string range(const FanReading& fan) {
    const std::string text = grouped(fan.minimum) + std::string(enDash) + grouped(fan.maximum) + " rpm";
    if (fan.minimumDerived && fan.maximumDerived) return text + " (estimated)";
    if (fan.minimumDerived) return text + " (minimum estimated)";
    if (fan.maximumDerived) return text + " (maximum estimated)";
    return text;
}

bool areStopped(std::span<const FanReading> fans) {
    if (fans.empty()) return false;
    return std::ranges::all_of(fans, [](const FanReading& fan) { return fan.actual < 1.0; });
}

bool areHeld(std::span<const FanReading> fans) {
    return std::ranges::any_of(
        fans, [](const FanReading& fan) { return fan.mode == 1 && std::isfinite(fan.target) && fan.target >= 1.0; });
}

std::string spinningUp(std::span<const FanReading> fans) {
    std::vector<double> targets;
    for (const auto& fan : fans)
        if (std::isfinite(fan.target) && fan.target >= 1.0) targets.push_back(fan.target);
    if (targets.empty()) return "Spinning up\u2026";
    const auto [low, high] = std::minmax_element(targets.begin(), targets.end());
    if (*low == *high) return "Spinning up to " + grouped(*high) + " rpm";
    return "Spinning up to " + grouped(*low) + std::string(enDash) + grouped(*high) + " rpm";
}

std::optional<std::string> speeds(std::span<const FanReading> fans, bool controlling) {
    if (fans.empty()) return std::nullopt;
    std::vector<double> actual;
    for (const auto& fan : fans) actual.push_back(fan.actual);
    if (*std::max_element(actual.begin(), actual.end()) < 1.0) {
        if (controlling || areHeld(fans)) return spinningUp(fans);
        return "Off";
    }
    return listed(actual);
}

std::optional<std::string> floors(std::span<const FanReading> fans, double level) {
    if (!std::isfinite(level)) return std::nullopt;
    level = std::clamp(level, 0.0, 1.0);
    std::vector<double> values;
    bool estimated = false;
    for (const auto& fan : fans)
        if (auto limits = FanLimits::of(fan)) {
            values.push_back(std::min(limits->minimum() + level * limits->range(), limits->maximum()));
            estimated = estimated || fan.minimumDerived || fan.maximumDerived;
        }
    if (values.empty()) return std::nullopt;
    return (estimated ? "about " : "") + listed(values);
}

std::optional<std::string> floors(std::span<const FanReading> fans, FanPreset preset) {
    switch (preset) {
    case FanPreset::boost25: return floors(fans, 0.25);
    case FanPreset::boost50: return floors(fans, 0.5);
    case FanPreset::max: return floors(fans, 1.0);
    case FanPreset::automatic:
    case FanPreset::toggleBoost: return std::nullopt;
    }
    return std::nullopt;
}

std::string readoutRPM(double rpm) {
    if (!std::isfinite(rpm)) return padded(std::string(enDash));
    return padded(thousands(std::max(rpm, 0.0)));
}

std::string readoutCelsius(double celsius) {
    if (!std::isfinite(celsius)) return padded(std::string(enDash));
    return padded(fmt::format("{:.0f}°", celsius));
}

std::optional<std::string> readout(MenuBarReadout choice, std::span<const FanReading> fans,
                                   std::optional<double> hottest) {
    const auto temperature = [&]() -> std::optional<std::string> {
        if (!hottest) return std::nullopt;
        return readoutCelsius(*hottest);
    };
    switch (choice) {
    case MenuBarReadout::off: return std::nullopt;
    case MenuBarReadout::chipTemperature: return temperature();
    case MenuBarReadout::fanSpeed: {
        std::optional<double> highest;
        for (const auto& fan : fans)
            if (std::isfinite(fan.actual)) highest = std::max(highest.value_or(fan.actual), fan.actual);
        if (highest) return readoutRPM(*highest);
        return temperature();
    }
    }
    return std::nullopt;
}

}  // namespace FanFormat
}  // namespace pellory
