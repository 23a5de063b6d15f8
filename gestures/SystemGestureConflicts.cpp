#include "gestures/SystemGestureConflicts.h"

namespace pellory::SystemGestureConflicts {

namespace {

// The desktops whose claims are read (GNOME Shell, KWin) offer no setting that frees these
// gestures, so the advice is to pick another.
const std::string keptSwipe =
    "The desktop keeps this gesture for itself and has no setting to turn it off, so use a different finger count.";
const std::string keptPinch = "The desktop keeps this gesture for itself, so use a different gesture.";

bool isKWin(const SystemGestureSettings& settings) { return settings.desktop == "KDE"; }

Conflict missionControl(const SystemGestureSettings& settings) {
    return {isKWin(settings) ? "Overview" : "Activities overview", keptSwipe};
}

Conflict appExpose(const SystemGestureSettings& settings) {
    return {isKWin(settings) ? "Present Windows" : "Activities overview", keptSwipe};
}

Conflict fullScreenApplications(const SystemGestureSettings& settings) {
    return {isKWin(settings) ? "Switching virtual desktops" : "Switching workspaces", keptSwipe};
}

Conflict showDesktop() { return {"Show Desktop", keptPinch}; }

Conflict launchpad() { return {"App grid", keptPinch}; }

std::optional<Conflict> swipeConflict(std::int64_t fingers, std::optional<GestureDirection> direction,
                                      const SystemGestureSettings& settings) {
    if (!direction || (fingers != 3 && fingers != 4)) return std::nullopt;
    switch (*direction) {
    case GestureDirection::up:
    case GestureDirection::down: {
        const bool vertical = fingers == 3 ? settings.threeFingerVertical : settings.fourFingerVertical;
        if (!vertical) return std::nullopt;
        if (*direction == GestureDirection::up) {
            if (settings.missionControl) return missionControl(settings);
        } else if (settings.appExpose) {
            return appExpose(settings);
        }
        return std::nullopt;
    }
    case GestureDirection::left:
    case GestureDirection::right: {
        const bool horizontal = fingers == 3 ? settings.threeFingerHorizontal : settings.fourFingerHorizontal;
        if (horizontal) return fullScreenApplications(settings);
        return std::nullopt;
    }
    case GestureDirection::expand:
    case GestureDirection::contract: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Conflict> pinchConflict(std::int64_t fingers, std::optional<GestureDirection> direction,
                                      const SystemGestureSettings& settings) {
    if (fingers == 4 && direction == GestureDirection::expand && settings.fourFingerSpread) return showDesktop();
    if (fingers == 5 && direction == GestureDirection::contract && settings.fiveFingerPinch) return launchpad();
    return std::nullopt;
}

}  // namespace

std::optional<Conflict> conflict(const GestureSpec& gesture, const SystemGestureSettings& settings) {
    switch (gesture.kind) {
    case GestureKind::swipe: return swipeConflict(gesture.fingerCount, gesture.direction, settings);
    case GestureKind::pinch: return pinchConflict(gesture.fingerCount, gesture.direction, settings);
    case GestureKind::tap:
    case GestureKind::rotate: return std::nullopt;
    }
    return std::nullopt;
}

std::vector<MappingConflict> scan(const std::vector<Mapping>& mappings, const SystemGestureSettings& settings) {
    std::vector<MappingConflict> found;
    for (const auto& mapping : mappings) {
        const auto* gesture = mapping.trigger.gesture();
        if (!mapping.isEnabled || gesture == nullptr) continue;
        if (auto collision = conflict(*gesture, settings)) found.push_back({mapping, std::move(*collision)});
    }
    return found;
}

}  // namespace pellory::SystemGestureConflicts
