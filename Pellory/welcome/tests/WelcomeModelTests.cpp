#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/FanPreset.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/settings/MenuBarSection.h"
#include "CoreKit/settings/NotepadPresentation.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/bindings/EngineWarning.h"
#include "Pellory/settings/GeneralModel.h"
#include "Pellory/settings/HelpPane.h"
#include "Pellory/settings/SystemInfoSections.h"
#include "Pellory/testing/OtherSystemWords.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/welcome/WelcomeModel.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "gestures/SystemGestureSettings.h"

using namespace pellory;

namespace {

constexpr const char* domain = pellory::testing::ShellTestbed::defaultsDomain;

class WelcomeModelTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    void setAccessibility(bool trusted) {
        sim.permissions().setAccessibilityTrusted(trusted);
        coordinator->permissions()->refresh();
        readPermissions();
    }
    // Moves the clock on and applies the permission readings its polls asked for.
    void advance(platform::Duration duration) {
        main.advance(duration);
        readPermissions();
    }

    std::shared_ptr<AppCoordinator> coordinator = makeCoordinator();
    int finished = 0;
    WelcomeModel model{coordinator, [this] { ++finished; }};
};

TEST(WelcomeStepTest, RawValuesNameOnlyTheFourSteps) {
    for (auto step : allWelcomeSteps) EXPECT_EQ(welcomeStep(rawValue(step)), step);
    EXPECT_EQ(rawValue(WelcomeStep::welcome), 0);
    EXPECT_EQ(rawValue(WelcomeStep::ready), 3);
    for (int outside : {-1, 4, 100}) EXPECT_EQ(welcomeStep(outside), std::nullopt) << outside;
}

TEST(WelcomeConflictTest, SummaryNamesTheSwipesTheSystemClaims) {
    struct Case {
        bool threeVertical, fourVertical, threeHorizontal, fourHorizontal;
        std::string expected;
    };
    const std::string tail = ". Pellory warns you when a gesture you bind collides with one.";
    const std::vector<Case> cases{
        {false, false, false, false,
         "You already have the conflicting system gestures switched off — nothing will double up."},
        {false, false, true, false, "Right now your desktop claims horizontal swipes" + tail},
        {false, false, false, true, "Right now your desktop claims horizontal swipes" + tail},
        {true, false, false, false, "Right now your desktop claims vertical swipes" + tail},
        {false, true, false, false, "Right now your desktop claims vertical swipes" + tail},
        {true, true, true, true, "Right now your desktop claims vertical swipes and horizontal swipes" + tail},
    };
    for (const auto& c : cases) {
        SystemGestureSettings settings;
        settings.threeFingerVertical = c.threeVertical;
        settings.fourFingerVertical = c.fourVertical;
        settings.threeFingerHorizontal = c.threeHorizontal;
        settings.fourFingerHorizontal = c.fourHorizontal;
        // Pinches and spreads are never claimed by the swipes.
        settings.fiveFingerPinch = settings.fourFingerSpread = true;
        EXPECT_EQ(conflictSummary(settings), c.expected);
    }
}

TEST(WelcomeCentringTest, CentresInTheVisibleAreaOfTheScreenUnderThePointer) {
    const std::vector<WelcomeScreen> screens{
        {{{0, 0}, {1440, 900}}, {{0, 25}, {1440, 875}}},
        {{{1440, 0}, {1920, 1080}}, {{1440, 0}, {1920, 1040}}},
    };
    const Size window{560, 480};
    struct Case {
        const char* what;
        Point mouse;
        std::vector<WelcomeScreen> screens;
        std::optional<std::size_t> main;
        std::optional<Point> expected;
    };
    const std::vector<Case> cases{
        {"on the first screen", {100, 100}, screens, 1, Point{440, 222.5}},
        {"on the second screen", {2000, 500}, screens, 0, Point{2120, 280}},
        {"on the far edge, which is outside", {1440, 100}, {screens[0]}, std::nullopt, Point{440, 222.5}},
        {"off every screen: the main one", {-50, -50}, screens, 1, Point{2120, 280}},
        {"off every screen, no main: the first", {-50, -50}, screens, std::nullopt, Point{440, 222.5}},
        {"a main screen that is gone: the first", {-50, -50}, screens, 7, Point{440, 222.5}},
        {"no screen: left where it is", {0, 0}, {}, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(centredOrigin(c.mouse, c.screens, c.main, window), c.expected) << c.what;
}

TEST(WelcomeStatusTest, OnlyGrantedCountsAsGranted) {
    EXPECT_EQ(accessibilityStatus(PermissionState::granted),
              (AccessibilityStatus{true, "checkmark.circle.fill", "Input access granted", false}));
    for (auto state : {PermissionState::denied, PermissionState::unknown})
        EXPECT_EQ(accessibilityStatus(state),
                  (AccessibilityStatus{false, "exclamationmark.circle.fill", "Input access not granted", true}));
}

TEST_F(WelcomeModelTest, StepsAdvanceAndGoBackWithinTheFour) {
    struct Expected {
        WelcomeStep step;
        bool showsBack;
        std::string primary;
        int litDots;
    };
    const std::vector<Expected> forward{
        {WelcomeStep::welcome, false, "Continue", 1},
        {WelcomeStep::permission, true, "Continue", 2},
        {WelcomeStep::gestures, true, "Continue", 3},
        {WelcomeStep::ready, true, "Done", 4},
    };
    int changes = 0;
    platform::ScopedConnection connection = model.changed.connect([&] { ++changes; });
    for (std::size_t index = 0; index < forward.size(); ++index) {
        const auto& expected = forward[index];
        EXPECT_EQ(model.step(), expected.step);
        EXPECT_EQ(model.showsBack(), expected.showsBack);
        EXPECT_EQ(model.primaryTitle(), expected.primary);
        int lit = 0;
        for (auto dot : allWelcomeSteps) lit += model.isDotLit(dot) ? 1 : 0;
        EXPECT_EQ(lit, expected.litDots);
        if (index + 1 < forward.size()) model.primaryAction();
    }
    EXPECT_EQ(changes, 3);

    EXPECT_FALSE(model.advance(1));
    EXPECT_EQ(model.step(), WelcomeStep::ready);
    model.back();
    EXPECT_EQ(model.step(), WelcomeStep::gestures);
    EXPECT_TRUE(model.advance(-2));
    EXPECT_EQ(model.step(), WelcomeStep::welcome);
    EXPECT_FALSE(model.advance(-1));
    EXPECT_FALSE(model.advance(4));
    EXPECT_EQ(model.step(), WelcomeStep::welcome);
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(coordinator->settings()->hasCompletedWelcome());
}

TEST_F(WelcomeModelTest, ThePermissionStepFollowsAGrantMadeElsewhere) {
    setAccessibility(false);
    EXPECT_EQ(model.accessibility().title, "Input access not granted");
    EXPECT_TRUE(model.accessibility().showsGrant);

    // Nothing watches the permission before the step comes up.
    sim.permissions().setAccessibilityTrusted(true);
    advance(platform::seconds(5));
    EXPECT_FALSE(model.accessibility().isGranted);

    model.advance(1);
    advance(platform::seconds(1));
    EXPECT_TRUE(model.accessibility().isGranted);
    EXPECT_EQ(model.accessibility().title, "Input access granted");
    EXPECT_FALSE(model.accessibility().showsGrant);
    // Nothing was asked of the system on the way.
    EXPECT_EQ(sim.permissions().accessibilityPromptCalls(), 0);
    EXPECT_TRUE(sim.permissions().settingsOpened().empty());
}

TEST_F(WelcomeModelTest, GrantAsksForAccessibilityAndShowsWhereItIsGranted) {
    setAccessibility(false);
    model.grantAccessibility();
    EXPECT_EQ(sim.permissions().accessibilityPromptCalls(), 1);
    EXPECT_EQ(sim.permissions().settingsOpened(), std::vector{platform::PermissionKind::accessibility});
    EXPECT_EQ(model.accessibilityHelp(), std::nullopt) << "the settings page opened";
    // The request starts the poll by itself.
    sim.permissions().setAccessibilityTrusted(true);
    advance(platform::seconds(1));
    EXPECT_TRUE(model.accessibility().isGranted);
}

TEST_F(WelcomeModelTest, WhereNoSettingsPageOpensGrantGivesTheHelpText) {
    setAccessibility(false);
    sim.permissions().setOpensSettings(false);
    int changes = 0;
    platform::ScopedConnection connection = model.changed.connect([&] { ++changes; });
    EXPECT_EQ(model.accessibilityHelp(), std::nullopt);
    model.grantAccessibility();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.accessibilityHelp(), "Let your account write to /dev/uinput, then log out and log in again.");

    sim.permissions().setAccessibilityTrusted(true);
    advance(platform::seconds(1));
    EXPECT_EQ(model.accessibilityHelp(), std::nullopt) << "nothing left to do by hand";
}

TEST_F(WelcomeModelTest, DoneStoresTheCompletionStopsThePollAndFinishes) {
    setAccessibility(false);
    model.advance(1);  // polling from here on
    model.advance(2);
    ASSERT_EQ(model.step(), WelcomeStep::ready);
    model.primaryAction();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(coordinator->settings()->hasCompletedWelcome());

    platform::Defaults stored(domain);
    stored.reloadFromDisk();
    EXPECT_EQ(stored.boolean("hasCompletedWelcome"), true);

    sim.permissions().setAccessibilityTrusted(true);
    advance(platform::seconds(3));
    EXPECT_NE(coordinator->permissions()->accessibility(), PermissionState::granted) << "the poll still runs";

    // Done again (the window reopened from Help) keeps the setting and finishes again.
    model.primaryAction();
    EXPECT_EQ(finished, 2);
    EXPECT_TRUE(coordinator->settings()->hasCompletedWelcome());
}

// Done lets go of the window's poll, but a hotkey engine waiting for the grant still needs it.
TEST_F(WelcomeModelTest, DoneLeavesThePollToAHotkeyEngineThatWaitsForTheGrant) {
    withholdPermission();
    coordinator->start();
    answerTapStarts();
    ASSERT_TRUE(coordinator->inputEngines()->engineError());
    model.advance(3);
    model.primaryAction();
    EXPECT_EQ(finished, 1);

    grantPermission();
    advance(platform::seconds(1));
    answerTapStarts();
    EXPECT_TRUE(coordinator->inputEngines()->isHotkeyEngineRunning());
    EXPECT_EQ(coordinator->inputEngines()->engineError(), std::nullopt);
}

// Closing the window ends its poll, once, but a hotkey engine waiting for the grant keeps it.
TEST_F(WelcomeModelTest, AClosedWindowEndsItsPollUnlessAHotkeyEngineWaits) {
    setAccessibility(false);
    model.windowClosed();  // before the permission step there is no poll to end
    model.advance(1);
    model.windowClosed();
    sim.permissions().setAccessibilityTrusted(true);
    advance(platform::seconds(3));
    EXPECT_NE(coordinator->permissions()->accessibility(), PermissionState::granted) << "the poll still runs";

    withholdPermission();
    coordinator->start();
    answerTapStarts();
    ASSERT_TRUE(coordinator->inputEngines()->engineError());
    model.advance(1);
    model.advance(-1);  // the permission step again
    model.windowClosed();
    grantPermission();
    advance(platform::seconds(1));
    answerTapStarts();
    EXPECT_TRUE(coordinator->inputEngines()->isHotkeyEngineRunning());
}

// Only a machine with no touchpad at all is told so: one that is there but not readable is a
// permission to mend, and with the engines off nothing was looked for.
TEST_F(WelcomeModelTest, TheTouchpadIsMissingOnlyWhenTheGestureEngineFoundNone) {
    using DeviceList = std::vector<std::optional<std::int32_t>>;
    struct Case {
        const char* name;
        DeviceList devices;
        std::optional<std::string> accessProblem;
        bool enginesOn;
        bool missing;
    };
    const std::vector<Case> cases{
        {"no touchpad", {}, std::nullopt, true, true},
        {"only a device that went away", {std::nullopt}, std::nullopt, true, true},
        {"a touchpad", {1}, std::nullopt, true, false},
        {"a touchpad this user may not read", {}, "Pellory cannot read the touchpad.", true, false},
        {"the engines switched off", {}, std::nullopt, false, false},
    };
    auto& engines = *coordinator->inputEngines();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.multitouch().setDeviceList(c.devices);
        sim.multitouch().setAccessProblem(c.accessProblem);
        engines.setEnabled(c.enginesOn);
        engines.retryEngines();
        EXPECT_EQ(model.touchpadMissing(), c.missing);
    }
}

// The desktop's own touchpad settings, where the desktop is known and its program installed.
TEST_F(WelcomeModelTest, TrackpadSettingsOpenTheDesktopsOwnPanel) {
    struct Case {
        std::optional<std::string> desktop;
        std::optional<std::string> entry;
    };
    for (const auto& c :
         {Case{"ubuntu:GNOME", "gnome-mouse-panel"}, Case{"KDE", "kcm_touchpad"}, Case{"XFCE", "xfce-mouse-settings"},
          Case{"sway", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.desktop.value_or("no desktop"));
        platform::testing::ScopedEnvironment session({{"XDG_CURRENT_DESKTOP", c.desktop}});
        const auto before = sim.world().workspaceRequests().size();
        EXPECT_FALSE(model.canOpenTrackpadSettings()) << "nothing is installed yet";
        EXPECT_FALSE(model.openTrackpadSettings());
        if (!c.entry) continue;
        sim.world().installApp(*c.entry, "Touchpad",
                               *platform::URL::parse("file:///usr/share/applications/" + *c.entry + ".desktop"));
        EXPECT_TRUE(model.canOpenTrackpadSettings());
        EXPECT_TRUE(model.openTrackpadSettings());
        main.runUntilIdle();
        const auto requests = sim.world().workspaceRequests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(std::get<platform::SimWorld::Launched>(requests.back()).bundleIdentifier, *c.entry);
    }
}

// What the first-run window, the General and Help panes and the tables they show tell a user of
// this Linux program names nothing that exists only on another system.
TEST(ShellTexts, NoTextNamesAnotherSystemsPartsOrSettings) {
    std::vector<std::string> texts;
    auto add = [&](std::string_view text) { texts.emplace_back(text); };
    for (auto text :
         {WelcomeText::welcomeTitle, WelcomeText::permissionTitle, WelcomeText::accessibilityGranted,
          WelcomeText::accessibilityNotGranted, WelcomeText::accessibilityDetail, WelcomeText::gesturesTitle,
          WelcomeText::systemMayAct, WelcomeText::passiveReading, WelcomeText::safestGestures, WelcomeText::noConflicts,
          WelcomeText::readyTitle, WelcomeText::stillNotGranted, WelcomeText::loginCaption})
        add(text);
    // Each session's own texts are the table's, checked with it (OtherSystemWords).
    for (const auto& feature : WelcomeText::features) add(feature.detail);
    add(conflictSummary({.threeFingerVertical = true, .fourFingerHorizontal = true}));
    add(HelpTexts::tagline);
    for (const auto* topics : {&HelpTexts::gettingStarted(), &HelpTexts::troubleshooting()})
        for (const auto& topic : *topics) {
            add(topic.title);
            add(topic.detail);
        }
    for (auto note : HelpTexts::notes()) add(note);
    for (auto text : {GeneralTexts::themeCaption, GeneralTexts::iconCaption,
                      GeneralTexts::snappingCaption, GeneralTexts::resourceSummary, SystemInfoTexts::leadIn,
                      SystemInfoTexts::activityLogExplanation, SystemInfoTexts::packageManagerNote})
        add(text);
    for (auto readout : allMenuBarReadouts) {
        add(startupDetail(readout));
        for (bool fanless : {false, true}) add(readoutCaption(readout, {fanless}));
    }
    for (auto section : allMenuBarSections) {
        add(displayName(section));
        add(detail(section));
    }
    for (auto preset : allFanPresets) {
        add(title(preset));
        add(displayName(preset));
    }
    for (auto presentation : allNotepadPresentations) {
        add(displayName(presentation));
        add(explanation(presentation));
    }
    for (auto route : platform::allInputRoutes) {
        for (auto permission : allPermissions) {
            add(displayName(permission));
            add(rationale(permission, route));
        }
        const auto access = WelcomeText::inputAccessTexts(route);
        for (auto text : {access.permissionSubtitle, access.grantHint, access.whyNeeded, access.gesturesSubtitle})
            add(text);
        for (const auto& topic : HelpTexts::troubleshooting(route)) add(topic.detail);
    }

    for (const std::string& text : texts) {
        for (const auto& word : pellory::testing::otherSystemWordsIn(text))
            ADD_FAILURE() << "\"" << word << "\" in: " << text;
        // Linux keeps secrets in the keyring.
        EXPECT_EQ(text.find("keychain"), std::string::npos) << text;
    }
}

// Each session's texts ask only for what it needs: the account's groups and udev rules only where
// the input devices serve, and never a keystroke where nothing can type.
TEST(InputRouteTexts, EachSessionAsksOnlyForWhatItNeeds) {
    struct Case {
        platform::InputRoute route;
        std::vector<std::string> holds;
        std::vector<std::string> lacks;
    };
    const std::vector<Case> cases = {
        {platform::InputRoute::inputDevices, {"/dev/uinput", "udev rule"}, {"XInput", "sway", "KWin", "GNOME Shell"}},
        {platform::InputRoute::x11, {"XInput 2 and XTEST"}, {"/dev/uinput", "udev", "sway", "KWin", "GNOME Shell"}},
        {platform::InputRoute::sway,
         {"sway bindings", "virtual keyboard", "mouse gestures"},
         {"/dev/uinput", "udev", "XInput", "KWin", "GNOME Shell"}},
        {platform::InputRoute::kwin,
         {"KDE global shortcuts", "types through KWin's fake input", "mouse gestures"},
         {"/dev/uinput", "udev", "XInput", "sway", "GNOME Shell"}},
        {platform::InputRoute::gnomeShell,
         {"gnome-extensions enable pellory@veskor.com", "type through its virtual keyboard"},
         {"/dev/uinput", "udev", "group “input”", "XInput", "sway", "KWin", "new group"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.route));
        std::string all;
        const auto add = [&all](std::string_view text) { (all += text) += "\n"; };
        for (auto permission : allPermissions) {
            add(rationale(permission, c.route));
            const auto banner = engineWarningContent("", permission, "Pellory", c.route);
            add(banner.explanation);
            add(banner.grantNote);
        }
        const auto access = WelcomeText::inputAccessTexts(c.route);
        for (auto text : {access.permissionSubtitle, access.grantHint, access.whyNeeded, access.gesturesSubtitle})
            add(text);
        for (const auto& topic : HelpTexts::troubleshooting(c.route)) add(topic.detail);
        for (const auto& part : c.holds) EXPECT_NE(all.find(part), std::string::npos) << part << " in:\n" << all;
        for (const auto& part : c.lacks) EXPECT_EQ(all.find(part), std::string::npos) << part << " in:\n" << all;
    }
}

}  // namespace
