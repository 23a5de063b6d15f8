#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/testing/ScopedEnvironment.h"
#include "gestures/SystemGestureConflicts.h"
#include "gestures/SystemGestureSettings.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;
using namespace pellory::gesturetest;
using SystemGestureConflicts::Conflict;

namespace {

GestureSpec swipeOf(int fingers, GestureDirection direction) { return spec(fingers, GestureKind::swipe, direction); }

std::optional<std::string> featureFor(const GestureSpec& gesture, const SystemGestureSettings& settings) {
    auto conflict = SystemGestureConflicts::conflict(gesture, settings);
    return conflict ? std::optional(conflict->systemFeature) : std::nullopt;
}

constexpr GestureDirection directions[] = {GestureDirection::up, GestureDirection::down, GestureDirection::left,
                                           GestureDirection::right};

}  // namespace

// Where the desktop's claims cannot be read nothing is flagged: no other system's defaults.
TEST(SystemGestureSettings, NothingKnownClaimsNothing) {
    const auto settings = SystemGestureSettings::from(std::nullopt);
    EXPECT_EQ(settings, (SystemGestureSettings{false, false, false, false, false, false, false, false}));
    EXPECT_EQ(settings, SystemGestureSettings{});
    for (int fingers : {3, 4})
        for (auto direction : directions)
            EXPECT_EQ(featureFor(swipeOf(fingers, direction), settings), std::nullopt) << fingers;
    EXPECT_EQ(featureFor(spec(4, GestureKind::pinch, GestureDirection::expand), settings), std::nullopt);
    EXPECT_EQ(featureFor(spec(5, GestureKind::pinch, GestureDirection::contract), settings), std::nullopt);
}

TEST(SystemGestureSettings, TheDesktopsClaimedSwipesCollide) {
    const auto gnome = SystemGestureSettings::from(
        platform::DesktopGestureClaims{.desktop = "GNOME", .threeFingerVertical = true, .threeFingerHorizontal = true});
    EXPECT_EQ(gnome, (SystemGestureSettings{true, false, true, false, false, false, true, true, "GNOME"}));
    EXPECT_EQ(featureFor(swipeOf(3, GestureDirection::up), gnome), "Activities overview");
    EXPECT_EQ(featureFor(swipeOf(3, GestureDirection::down), gnome), "Activities overview");
    EXPECT_EQ(featureFor(swipeOf(3, GestureDirection::left), gnome), "Switching workspaces");
    EXPECT_EQ(featureFor(swipeOf(3, GestureDirection::right), gnome), "Switching workspaces");
    for (auto direction : directions) EXPECT_EQ(featureFor(swipeOf(4, direction), gnome), std::nullopt);

    // KWin keeps four fingers, named as Plasma names them.
    const auto kde = SystemGestureSettings::from(
        platform::DesktopGestureClaims{.desktop = "KDE", .fourFingerVertical = true, .fourFingerHorizontal = true});
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::up), kde), "Overview");
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::down), kde), "Present Windows");
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::left), kde), "Switching virtual desktops");
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::right), kde), "Switching virtual desktops");
    for (auto direction : directions) EXPECT_EQ(featureFor(swipeOf(3, direction), kde), std::nullopt);

    // Four-finger claims count the same way, and horizontal alone leaves vertical swipes free.
    const auto horizontal =
        SystemGestureSettings::from(platform::DesktopGestureClaims{.desktop = "Other", .fourFingerHorizontal = true});
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::left), horizontal), "Switching workspaces");
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::up), horizontal), std::nullopt);
    EXPECT_EQ(featureFor(swipeOf(3, GestureDirection::left), horizontal), std::nullopt);
}

// Read afresh from the session at each call.
TEST(SystemGestureSettings, CurrentFollowsTheSession) {
    platform::testing::ScopedEnvironment session(
        {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(SystemGestureSettings::current(),
              (SystemGestureSettings{true, false, true, false, false, false, true, true, "GNOME"}));
    session.set("XDG_SESSION_TYPE", "x11");
    EXPECT_EQ(SystemGestureSettings::current(), SystemGestureSettings{});
}

TEST(SystemGestureConflictRules, VerticalSwipesCollideOnlyInTheDirectionsTaken) {
    SystemGestureSettings settings;
    settings.fourFingerVertical = true;
    settings.appExpose = true;
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::up), settings), std::nullopt);
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::down), settings), "Activities overview");
    settings.fourFingerVertical = false;
    settings.missionControl = true;
    EXPECT_EQ(featureFor(swipeOf(4, GestureDirection::up), settings), std::nullopt);
}

TEST(SystemGestureConflictRules, PinchesTapsRotationsAndOtherFingerCounts) {
    const SystemGestureSettings on{true, true, true, true, true, true, true, true};
    const SystemGestureSettings off{false, false, false, false, false, false, false, false};
    const struct {
        GestureSpec gesture;
        std::optional<std::string> feature;
    } cases[] = {
        {spec(4, GestureKind::pinch, GestureDirection::expand), "Show Desktop"},
        {spec(5, GestureKind::pinch, GestureDirection::contract), "App grid"},
        {spec(4, GestureKind::pinch, GestureDirection::contract), std::nullopt},
        {spec(5, GestureKind::pinch, GestureDirection::expand), std::nullopt},
        {spec(3, GestureKind::pinch, GestureDirection::expand), std::nullopt},
        {swipeOf(3, GestureDirection::up), "Activities overview"},
        {swipeOf(3, GestureDirection::down), "Activities overview"},
        {swipeOf(3, GestureDirection::left), "Switching workspaces"},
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

TEST(SystemGestureConflictRules, AdviceSaysWhatToDoInstead) {
    const SystemGestureSettings on{true, true, true, true, true, true, true, true};
    const std::string swipe =
        "The desktop keeps this gesture for itself and has no setting to turn it off, so use a different finger count.";
    const std::string pinch = "The desktop keeps this gesture for itself, so use a different gesture.";
    const std::pair<GestureSpec, Conflict> cases[] = {
        {swipeOf(4, GestureDirection::up), {"Activities overview", swipe}},
        {swipeOf(4, GestureDirection::down), {"Activities overview", swipe}},
        {swipeOf(4, GestureDirection::left), {"Switching workspaces", swipe}},
        {spec(4, GestureKind::pinch, GestureDirection::expand), {"Show Desktop", pinch}},
        {spec(5, GestureKind::pinch, GestureDirection::contract), {"App grid", pinch}},
    };
    for (const auto& [gesture, expected] : cases)
        EXPECT_EQ(SystemGestureConflicts::conflict(gesture, on), expected) << gesture.displayString();
    EXPECT_NE(std::hash<Conflict>{}(cases[0].second), std::hash<Conflict>{}(cases[2].second));
}

TEST(SystemGestureConflictRules, ScanReportsCollidingEnabledGestureBindingsInOrder) {
    const SystemGestureSettings settings{false, true, false, false, false, true, true, true};
    const auto up = gestureMapping(swipeOf(4, GestureDirection::up), "Up");
    const auto spread = gestureMapping(spec(4, GestureKind::pinch, GestureDirection::expand), "Spread");
    const auto disabled = gestureMapping(swipeOf(4, GestureDirection::down), "Off", ActionSpec::toggleAwake(), false);
    const auto harmless = gestureMapping(swipeOf(3, GestureDirection::up), "Three");
    const Mapping keyboard{platform::UUID::random(),  "Key", Trigger(HotkeySpec{}),
                           ActionSpec::toggleAwake(), true,  std::nullopt};
    const Mapping mouse{platform::UUID::random(),  "Mouse", Trigger(MouseGestureSpec{{GestureDirection::up}}),
                        ActionSpec::toggleAwake(), true,    std::nullopt};

    const auto found = SystemGestureConflicts::scan({disabled, up, keyboard, harmless, mouse, spread}, settings);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].mapping, up);
    EXPECT_EQ(found[0].conflict.systemFeature, "Activities overview");
    EXPECT_EQ(found[1].mapping, spread);
    EXPECT_EQ(found[1].conflict.systemFeature, "Show Desktop");
    EXPECT_TRUE(SystemGestureConflicts::scan({harmless, keyboard}, settings).empty());
}
