#pragma once
// What keep awake blocks, and the fixed lengths offered for a timed session.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/power/Power.h"

namespace pellory {

enum class AwakeMode { keepDisplayOn, allowDisplaySleep };

inline constexpr std::array<AwakeMode, 2> allAwakeModes{AwakeMode::keepDisplayOn, AwakeMode::allowDisplaySleep};

std::string rawValue(AwakeMode mode);
std::optional<AwakeMode> awakeModeFromRawValue(std::string_view raw);
std::string displayName(AwakeMode mode);
std::string explanation(AwakeMode mode);
platform::PowerAssertionType assertionType(AwakeMode mode);

enum class AwakeDuration { fifteenMinutes = 900, thirtyMinutes = 1800, fortyFiveMinutes = 2700, oneHour = 3600 };

inline constexpr std::array<AwakeDuration, 4> allAwakeDurations{
    AwakeDuration::fifteenMinutes, AwakeDuration::thirtyMinutes, AwakeDuration::fortyFiveMinutes,
    AwakeDuration::oneHour};

int rawValue(AwakeDuration duration);
std::optional<AwakeDuration> awakeDurationFromRawValue(int seconds);
std::string displayName(AwakeDuration duration);

}  // namespace pellory
