#include "CoreKit/bindings/FanPreset.h"

namespace pellory {

namespace {

struct FanPresetEntry {
    std::string_view name;
    std::string_view shortTitle;
    std::string_view title;
    std::string_view displayName;
    std::optional<double> level;
};

const std::array<FanPresetEntry, 5> fanPresetTable{{
    {"automatic", "Auto", "Auto (system controls)", "Fans on Auto (system)", std::nullopt},
    {"boost25", "25%", "Boost 25%", "Fans at Boost 25%", 0.25},
    {"boost50", "50%", "Boost 50%", "Fans at Boost 50%", 0.5},
    {"max", "Max", "Max", "Fans at Max", 1.0},
    {"toggleBoost", "Toggle", "Toggle Boost", "Toggle fan boost", std::nullopt},
}};

const FanPresetEntry& entry(FanPreset preset) { return fanPresetTable[static_cast<std::size_t>(preset)]; }

}  // namespace

std::string_view name(FanPreset preset) { return entry(preset).name; }
std::string_view id(FanPreset preset) { return entry(preset).name; }
std::string_view shortTitle(FanPreset preset) { return entry(preset).shortTitle; }
std::string_view title(FanPreset preset) { return entry(preset).title; }
std::string_view displayName(FanPreset preset) { return entry(preset).displayName; }
std::optional<double> level(FanPreset preset) { return entry(preset).level; }
bool isBoostStep(FanPreset preset) { return preset == FanPreset::boost25 || preset == FanPreset::boost50; }

std::optional<FanPreset> fanPresetNamed(std::string_view text) {
    for (auto preset : allFanPresets)
        if (name(preset) == text) return preset;
    return std::nullopt;
}

FanPreset resolved(FanPreset asked, FanPreset from, FanPreset lastBoost) {
    if (asked != FanPreset::toggleBoost) return asked;
    switch (from) {
    case FanPreset::automatic:
    case FanPreset::toggleBoost: return isBoostStep(lastBoost) ? lastBoost : defaultBoost;
    case FanPreset::boost25:
    case FanPreset::boost50:
    case FanPreset::max: return FanPreset::automatic;
    }
    return FanPreset::automatic;
}

}  // namespace pellory
