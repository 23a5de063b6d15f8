#include "AwakeKit/AwakeMode.h"

namespace pellory {

std::string rawValue(AwakeMode mode) {
    return mode == AwakeMode::allowDisplaySleep ? "allowDisplaySleep" : "keepDisplayOn";
}

std::optional<AwakeMode> awakeModeFromRawValue(std::string_view raw) {
    for (const auto mode : allAwakeModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

std::string displayName(AwakeMode mode) {
    return mode == AwakeMode::allowDisplaySleep ? "Allow display to sleep" : "Keep display on";
}

std::string explanation(AwakeMode mode) {
    return mode == AwakeMode::allowDisplaySleep ? "The screen may turn off, but the computer keeps running."
                                                : "The screen stays lit and the computer stays awake.";
}

platform::PowerAssertionType assertionType(AwakeMode mode) {
    return mode == AwakeMode::allowDisplaySleep ? platform::PowerAssertionType::preventUserIdleSystemSleep
                                                : platform::PowerAssertionType::preventUserIdleDisplaySleep;
}

int rawValue(AwakeDuration duration) { return static_cast<int>(duration); }

std::optional<AwakeDuration> awakeDurationFromRawValue(int seconds) {
    for (const auto duration : allAwakeDurations)
        if (rawValue(duration) == seconds) return duration;
    return std::nullopt;
}

std::string displayName(AwakeDuration duration) {
    switch (duration) {
    case AwakeDuration::fifteenMinutes: return "15 minutes";
    case AwakeDuration::thirtyMinutes: return "30 minutes";
    case AwakeDuration::fortyFiveMinutes: return "45 minutes";
    case AwakeDuration::oneHour: return "1 hour";
    }
    return "15 minutes";
}

}  // namespace pellory
