#pragma once
// The tweak catalogue: hidden preferences of other programs, each switched on by writing one or
// two values and off by removing them again. A tweak's id is stored in backups and never changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "PlatformKit/defaults/PropertyValue.h"

namespace pellory {

enum class TweakCategory { finder, desktop, screenshots, system };
enum class TweakGroup { finder, dock, windows, screenshots, privacy, sound, security };
// The program that must start again before it notices a changed preference.
enum class RestartTarget { finder, dock, windowManager, notificationCentre, systemUIServer, powerChime };

// Every case, in declaration order (the display order).
const std::vector<TweakCategory>& allTweakCategories();
const std::vector<TweakGroup>& allTweakGroups();
const std::vector<RestartTarget>& allRestartTargets();

std::string_view rawValue(TweakCategory category);
std::string_view rawValue(TweakGroup group);
std::string_view rawValue(RestartTarget target);
// Only the exact raw value makes a case ("Finder" is not "finder").
std::optional<TweakCategory> tweakCategory(std::string_view raw);
std::optional<TweakGroup> tweakGroup(std::string_view raw);
std::optional<RestartTarget> restartTarget(std::string_view raw);

std::string_view title(TweakCategory category);
std::string_view title(TweakGroup group);
const std::vector<TweakGroup>& groups(TweakCategory category);
// The first category whose groups hold the group.
TweakCategory category(TweakGroup group);

struct RestartTargetInfo {
    // Fits inside a sentence: "the Dock", with a lower-case "the".
    std::string_view displayName;
    std::string_view bundleIdentifier;
    std::string_view applicationPath;
    // Started again by the system once it quits; the others are opened again by us.
    bool relaunchesItself = false;
};
const RestartTargetInfo& info(RestartTarget target);
inline std::string_view displayName(RestartTarget target) { return info(target).displayName; }

// One preference value as a tweak writes it; it keeps its kind.
struct TweakValue {
    std::variant<bool, std::int64_t, double, std::string> value;

    static TweakValue boolean(bool v) { return {v}; }
    static TweakValue integer(std::int64_t v) { return {v}; }
    static TweakValue real(double v) { return {v}; }
    static TweakValue string(std::string v) { return {std::move(v)}; }

    // Whether a stored value (possibly absent) counts as this one. Numbers and the usual
    // spellings of Booleans and numbers count, as other programs read them leniently too.
    bool matches(const std::optional<platform::PropertyValue>& stored) const;
    platform::PropertyValue propertyValue() const;

    friend bool operator==(const TweakValue&, const TweakValue&) = default;
};

struct TweakSetting {
    std::string domain;  // a preference domain of our store, "NSGlobalDomain" for the global one
    std::string key;
    TweakValue onValue;

    friend bool operator==(const TweakSetting&, const TweakSetting&) = default;
};

struct Tweak {
    std::string id;
    TweakGroup group = TweakGroup::finder;
    std::string title;
    std::string detail;
    std::vector<TweakSetting> settings;
    std::optional<RestartTarget> restart;

    friend bool operator==(const Tweak&, const Tweak&) = default;
};

namespace Tweaks {

// The 26 tweaks, groups contiguous in group order; built once.
const std::vector<Tweak>& all();
std::vector<Tweak> all(TweakGroup in);
std::vector<Tweak> all(TweakCategory in);
std::vector<TweakGroup> populatedGroups();
std::vector<TweakGroup> populatedGroups(TweakCategory in);
std::vector<TweakCategory> populatedCategories();
// Case-sensitive.
std::optional<Tweak> tweak(std::string_view id);

}  // namespace Tweaks

}  // namespace pellory
