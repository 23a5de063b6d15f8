#include "gestures/SystemGestureSettings.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "PlatformKit/defaults/Defaults.h"

namespace pellory {

namespace {

constexpr std::array<const char*, 2> trackpadDomains{"com.apple.AppleMultitouchTrackpad",
                                                     "com.apple.driver.AppleBluetoothMultitouch.trackpad"};
constexpr const char* dockDomain = "com.apple.dock";

// The leading decimal integer of a text, as the store's readers take it; 0 without one.
std::int64_t leadingInteger(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

// A stored value read as an integer whatever its kind.
std::int64_t integerValue(const platform::PropertyValue& value) {
    if (const auto* flag = value.as<bool>()) return *flag ? 1 : 0;
    if (const auto* number = value.as<std::int64_t>()) return *number;
    if (const auto* real = value.as<double>())
        return std::isfinite(*real) && std::abs(*real) < 9.2e18 ? static_cast<std::int64_t>(*real) : 0;
    if (const auto* text = value.as<std::string>()) return leadingInteger(*text);
    return 0;
}

// A stored value read as a Boolean whatever its kind: texts starting with Y or T (any case) or
// a non-zero number are true.
bool booleanValue(const platform::PropertyValue& value) {
    if (const auto* flag = value.as<bool>()) return *flag;
    if (const auto* number = value.as<std::int64_t>()) return *number != 0;
    if (const auto* real = value.as<double>()) return *real != 0;
    if (const auto* text = value.as<std::string>()) {
        const auto start = text->find_first_not_of(" \t\n");
        if (start == std::string::npos) return false;
        const char first = (*text)[start];
        if (first == 'Y' || first == 'y' || first == 'T' || first == 't') return true;
        return leadingInteger(text->substr(start)) != 0;
    }
    return false;
}

std::optional<platform::PropertyValue> storedValue(const char* domain, const char* key) {
    platform::Defaults defaults(domain);
    defaults.reloadFromDisk();  // another program may have changed it since
    return defaults.object(key);
}

// On as soon as one trackpad domain holds a non-zero value; off when the domains that hold the
// key all hold 0; the default when none holds it.
bool anyDomainEnables(const char* key, bool defaultValue) {
    bool found = false;
    for (const char* domain : trackpadDomains) {
        const auto value = storedValue(domain, key);
        if (!value) continue;
        if (integerValue(*value) != 0) return true;
        found = true;
    }
    return found ? false : defaultValue;
}

bool dockFlag(const char* key, bool defaultValue) {
    const auto value = storedValue(dockDomain, key);
    return value ? booleanValue(*value) : defaultValue;
}

}  // namespace

SystemGestureSettings SystemGestureSettings::current() {
    return SystemGestureSettings{
        .threeFingerVertical = anyDomainEnables("TrackpadThreeFingerVertSwipeGesture", false),
        .fourFingerVertical = anyDomainEnables("TrackpadFourFingerVertSwipeGesture", true),
        .threeFingerHorizontal = anyDomainEnables("TrackpadThreeFingerHorizSwipeGesture", false),
        .fourFingerHorizontal = anyDomainEnables("TrackpadFourFingerHorizSwipeGesture", true),
        .fiveFingerPinch = anyDomainEnables("TrackpadFiveFingerPinchGesture", true),
        .fourFingerSpread = anyDomainEnables("TrackpadFourFingerPinchGesture", true),
        .missionControl = dockFlag("showMissionControlGestureEnabled", true),
        .appExpose = dockFlag("showAppExposeGestureEnabled", true),
    };
}

}  // namespace pellory
