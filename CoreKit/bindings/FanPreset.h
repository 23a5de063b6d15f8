#pragma once
// Fan presets a binding or the menu can apply; a preset's identity is its stored name.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class FanPreset { automatic, boost25, boost50, max, toggleBoost };

inline constexpr std::array<FanPreset, 5> allFanPresets{FanPreset::automatic, FanPreset::boost25, FanPreset::boost50,
                                                        FanPreset::max, FanPreset::toggleBoost};
// What a user picks from: every preset but the toggle.
inline constexpr std::array<FanPreset, 4> fanPresetChoices{FanPreset::automatic, FanPreset::boost25, FanPreset::boost50,
                                                           FanPreset::max};
inline constexpr FanPreset defaultBoost = FanPreset::boost50;

std::string_view name(FanPreset preset);
std::string_view id(FanPreset preset);  // the stored name
// Exact stored names only; the legacy "boost" is the decoder's business.
std::optional<FanPreset> fanPresetNamed(std::string_view name);
std::string_view shortTitle(FanPreset preset);
std::string_view title(FanPreset preset);
std::string_view displayName(FanPreset preset);
std::optional<double> level(FanPreset preset);  // the boost level; none for automatic and the toggle
bool isBoostStep(FanPreset preset);             // boost25 and boost50

// The preset to apply when `asked` is requested while the fans are at `from`. The toggle brings
// back only a boost step (never max), else defaultBoost, and switches any boost off.
FanPreset resolved(FanPreset asked, FanPreset from, FanPreset lastBoost);

}  // namespace pellory
