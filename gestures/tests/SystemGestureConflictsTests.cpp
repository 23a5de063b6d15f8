#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "gestures/SystemGestureConflicts.h"
#include "gestures/SystemGestureSettings.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;
using namespace pellory::gesturetest;
using SystemGestureConflicts::Conflict;

namespace {

const char* const firstTrackpad = "com.apple.AppleMultitouchTrackpad";
const char* const secondTrackpad = "com.apple.driver.AppleBluetoothMultitouch.trackpad";
const char* const dock = "com.apple.dock";

GestureSpec swipeOf(int fingers, GestureDirection direction) { return spec(fingers, GestureKind::swipe, direction); }

std::optional<std::string> featureFor(const GestureSpec& gesture, const SystemGestureSettings& settings) {
    auto conflict = SystemGestureConflicts::conflict(gesture, settings);
    return conflict ? std::optional(conflict->systemFeature) : std::nullopt;
}

class SystemGestureSettingsTest : public ::testing::Test {
protected:
    void store(const char* domain, const char* key, platform::PropertyValue value) {
        ASSERT_TRUE(platform::Defaults(domain).set(key, std::move(value)));
    }
    platform::testing::TemporaryHome home_;
};

}  // namespace

TEST_F(SystemGestureSettingsTest, WithNothingStoredFourFingerGesturesBelongToTheSystem) {
    const auto settings = SystemGestureSettings::current();
    EXPECT_EQ(settings, (SystemGestureSettings{false, true, false, true, true, true, true, true}));

    EXPECT_EQ(featureFor(swipeOf(3, GestureDirection::up), settings), std::nullopt);
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::up), settings), "Mission Control");
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::down), settings), "App Exposé");
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::left), settings), "Swipe between full-screen applications");
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::right), settings), "Swipe between full-screen applications");
}

TEST_F(SystemGestureSettingsTest, AnyTrackpadDomainWithANonZeroValueTurnsAGestureOn) {
    const char* key = "TrackpadThreeFingerHorizSwipeGesture";
    const struct {
        std::optional<platform::PropertyValue> first, second;
        bool on;
    } cases[] = {
        {2, std::nullopt, true},
        {0, 1, true},
        {0, 0, false},
        {0, std::nullopt, false},
        {std::nullopt, 0, false},
        {true, std::nullopt, true},
        {platform::PropertyValue(std::string("1")), std::nullopt, true},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        for (const char* domain : {firstTrackpad, secondTrackpad}) platform::Defaults(domain).remove(key);
        if (c.first) store(firstTrackpad, key, *c.first);
        if (c.second) store(secondTrackpad, key, *c.second);
        const auto settings = SystemGestureSettings::current();
        EXPECT_EQ(settings.threeFingerHorizontal, c.on);
        EXPECT_EQ(featureFor(swipeOf(3, GestureDirection::left), settings).has_value(), c.on);
        EXPECT_EQ(featureFor(swipeOf(3, GestureDirection::right), settings).has_value(), c.on);
    }
}

TEST_F(SystemGestureSettingsTest, TheDockDecidesWhichVerticalSwipesAreTaken) {
    store(firstTrackpad, "TrackpadFourFingerVertSwipeGesture", 2);
    store(dock, "showMissionControlGestureEnabled", false);
    auto settings = SystemGestureSettings::current();
    EXPECT_FALSE(settings.missionControl);
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::up), settings), std::nullopt);
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::down), settings), "App Exposé");

    store(dock, "showAppExposeGestureEnabled", 0);
    store(dock, "showMissionControlGestureEnabled", platform::PropertyValue(std::string("YES")));
    settings = SystemGestureSettings::current();
    EXPECT_TRUE(settings.missionControl);
    EXPECT_FALSE(settings.appExpose);

    // Vertical swipes that the trackpad leaves alone collide with nothing.
    store(firstTrackpad, "TrackpadFourFingerVertSwipeGesture", 0);
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::up), SystemGestureSettings::current()), std::nullopt);
}

TEST(SystemGestureConflictRules, PinchesTapsRotationsAndOtherFingerCounts) {
    const SystemGestureSettings on{true, true, true, true, true, true, true, true};
    const SystemGestureSettings off{false, false, false, false, false, false, false, false};
    const struct {
        GestureSpec gesture;
        std::optional<std::string> feature;
    } cases[] = {
        {spec(4, GestureKind::pinch, GestureDirection::expand), "Show Desktop"},
        {spec(5, GestureKind::pinch, GestureDirection::contract), "Launchpad"},
        {spec(4, GestureKind::pinch, GestureDirection::contract), std::nullopt},
        {spec(5, GestureKind::pinch, GestureDirection::expand), std::nullopt},
        {spec(3, GestureKind::pinch, GestureDirection::expand), std::nullopt},
        {swipeOf(3, GestureDirection::up), "Mission Control"},
        {swipeOf(3, GestureDirection::down), "App Exposé"},
        {swipeOf(3, GestureDirection::left), "Swipe between full-screen applications"},
        {swipeOf(5, GestureDirection::up), std::nullopt},
        {swipeOf(2, GestureDirection::left), std::nullopt},
        {spec(4, GestureKind::swipe), std::nullopt},
        {spec(4, GestureKind::swipe, GestureDirection::expand), std::nullopt},
        {spec(3, GestureKind::tap), std::nullopt},
        {spec(4, GestureKind::tap), std::nullopt},
        {spec(4, GestureKind::rotate, GestureDirection::expand), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(featureFor(c.gesture, on), c.feature) << c.gesture.displayString();
        EXPECT_EQ(featureFor(c.gesture, off), std::nullopt) << c.gesture.displayString();
    }
}

TEST(SystemGestureConflictRules, AdviceNamesTheSettingToTurnOff) {
    const SystemGestureSettings on{true, true, true, true, true, true, true, true};
    const std::pair<GestureSpec, Conflict> cases[] = {
        {swipeOf(4, GestureDirection::up),
         {"Mission Control",
          "Turn off “Mission Control” in System Settings › Trackpad › More Gestures, or use a different finger "
          "count."}},
        {swipeOf(4, GestureDirection::down),
         {"App Exposé",
          "Turn off “App Exposé” in System Settings › Trackpad › More Gestures, or use a different finger count."}},
        {swipeOf(4, GestureDirection::left),
         {"Swipe between full-screen applications",
          "Turn off “Swipe between full-screen applications” in System Settings › Trackpad › More Gestures, or use a "
          "different finger count."}},
        {spec(4, GestureKind::pinch, GestureDirection::expand),
         {"Show Desktop", "Turn off “Show Desktop” in System Settings › Trackpad › More Gestures."}},
        {spec(5, GestureKind::pinch, GestureDirection::contract),
         {"Launchpad", "Turn off “Launchpad” in System Settings › Trackpad › More Gestures."}},
    };
    for (const auto& [gesture, expected] : cases)
        EXPECT_EQ(SystemGestureConflicts::conflict(gesture, on), expected) << gesture.displayString();
    EXPECT_NE(std::hash<Conflict>{}(cases[0].second), std::hash<Conflict>{}(cases[1].second));
}

TEST(SystemGestureConflictRules, ScanReportsCollidingEnabledGestureBindingsInOrder) {
    const SystemGestureSettings defaults;
    const auto up = gestureMapping(swipeOf(4, GestureDirection::up), "Up");
    const auto spread = gestureMapping(spec(4, GestureKind::pinch, GestureDirection::expand), "Spread");
    const auto disabled = gestureMapping(swipeOf(4, GestureDirection::down), "Off", ActionSpec::toggleAwake(), false);
    const auto harmless = gestureMapping(swipeOf(3, GestureDirection::up), "Three");
    const Mapping keyboard{platform::UUID::random(), "Key", Trigger(HotkeySpec{}), ActionSpec::toggleAwake(), true,
                           std::nullopt};
    const Mapping mouse{platform::UUID::random(), "Mouse", Trigger(MouseGestureSpec{{GestureDirection::up}}),
                        ActionSpec::toggleAwake(), true, std::nullopt};

    const auto found = SystemGestureConflicts::scan({disabled, up, keyboard, harmless, mouse, spread}, defaults);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].mapping, up);
    EXPECT_EQ(found[0].conflict.systemFeature, "Mission Control");
    EXPECT_EQ(found[1].mapping, spread);
    EXPECT_EQ(found[1].conflict.systemFeature, "Show Desktop");
    EXPECT_TRUE(SystemGestureConflicts::scan({harmless, keyboard}, defaults).empty());
}
