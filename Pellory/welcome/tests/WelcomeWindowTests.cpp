#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/icons/AppIconView.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/welcome/WelcomeModel.h"
#include "Pellory/welcome/WelcomeView.h"
#include "Pellory/welcome/WelcomeWindowController.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;

namespace {

class WelcomeWindowTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    WelcomeWindowTest() { readPermissions(); }
    ~WelcomeWindowTest() override { controller.reset(); }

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
    QWidget* window() { return controller->window(); }
    template <class T>
    T* find(const char* name) {
        T* found = window() ? window()->findChild<T*>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::string currentStep() {
        return find<QStackedWidget>("welcome-steps")->currentWidget()->objectName().toStdString();
    }
    bool shows(const char* name) { return find<QWidget>(name)->isVisibleTo(window()); }
    std::string textOf(const char* name) { return find<QLabel>(name)->text().toStdString(); }
    // Return wherever the focus is: the Back button passes it on to the window's default action.
    void pressReturn() { QTest::keyClick(find<QPushButton>("welcome-back"), Qt::Key_Return); }
    QPoint centredPosition() {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        const QRect visible = screen->availableGeometry();
        return {qRound(visible.x() + visible.width() / 2.0 - window()->width() / 2.0),
                qRound(visible.y() + visible.height() / 2.0 - window()->height() / 2.0)};
    }

    std::shared_ptr<AppCoordinator> coordinator = makeCoordinator();
    std::unique_ptr<WelcomeWindowController> controller = std::make_unique<WelcomeWindowController>(shell.delegate);
};

TEST_F(WelcomeWindowTest, ShowOpensOneNormalWindowAndBringsItBackWithItsStep) {
    EXPECT_EQ(window(), nullptr);
    controller->show(*coordinator);
    QWidget* shown = window();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->objectName(), "pellory-welcome");
    EXPECT_EQ(shown->windowTitle(), "Welcome to Pellory");
    EXPECT_TRUE(shown->isWindow());
    EXPECT_EQ(shown->parentWidget(), nullptr);
    EXPECT_EQ(shown->windowType(), Qt::Window) << "a normal window, listed in the taskbar";
    EXPECT_FALSE(shown->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(shown->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(shown->size(), QSize(560, 480));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->pos(), centredPosition());
    EXPECT_EQ(currentStep(), "welcome-step-welcome");
    EXPECT_FALSE(shows("welcome-back"));
    EXPECT_EQ(find<QPushButton>("welcome-primary")->text(), "Continue");

    controller->view()->advance(2);
    shown->move(0, 0);
    controller->show(*coordinator);
    EXPECT_EQ(window(), shown);
    EXPECT_EQ(window()->findChildren<QWidget*>("welcome-view").size(), 1);
    EXPECT_EQ(currentStep(), "welcome-step-gestures");
    EXPECT_EQ(shown->pos(), centredPosition());
}

// The first step comes with the window, the others one a turn after in their places, each drawn
// for the state of the moment; a step shown sooner is built at once.
TEST_F(WelcomeWindowTest, TheStepsComeOneATurnInTheirPlaces) {
    const auto pages = [this] {
        std::vector<std::string> names;
        auto* steps = find<QStackedWidget>("welcome-steps");
        for (int i = 0; steps && i < steps->count(); ++i) names.push_back(steps->widget(i)->objectName().toStdString());
        return names;
    };
    const std::vector<std::string> all{"welcome-step-welcome", "welcome-step-permission", "welcome-step-gestures",
                                       "welcome-step-ready"};
    setAccessibility(true);
    controller->show(*coordinator);
    EXPECT_EQ(pages(), std::vector<std::string>{"welcome-step-welcome"});
    EXPECT_EQ(window()->size(), QSize(560, 480));
    std::size_t turns = 0;
    for (auto before = pages().size(); platform::mainQueue().drain() > 0; before = pages().size()) {
        ++turns;
        EXPECT_LE(pages().size(), before + 1) << "on turn " << turns;
    }
    EXPECT_GE(turns, 3u);
    EXPECT_EQ(pages(), all);
    EXPECT_EQ(currentStep(), "welcome-step-welcome");
    EXPECT_EQ(textOf("accessibility-status"), "Input access granted");
    EXPECT_FALSE(shows("ready-not-granted"));

    controller.reset();
    controller = std::make_unique<WelcomeWindowController>(shell.delegate);
    controller->show(*coordinator);
    controller->view()->advance(3);
    EXPECT_EQ(pages(), all);
    EXPECT_EQ(currentStep(), "welcome-step-ready");
    EXPECT_FALSE(shows("ready-not-granted"));
}

// A window closed before its steps came takes them with it.
TEST_F(WelcomeWindowTest, AWindowGoneBeforeItsStepsCameLeavesNothingBehind) {
    controller->show(*coordinator);
    controller.reset();
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
    controller = std::make_unique<WelcomeWindowController>(shell.delegate);
    controller->show(*coordinator);
    window()->close();
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
    EXPECT_EQ(window(), nullptr);
}

TEST_F(WelcomeWindowTest, TheWelcomeStepShowsTheFeaturesAndTheChosenIcon) {
    coordinator->settings()->setMenuBarIconStyle(MenuBarIconStyle::command);
    controller->show(*coordinator);
    EXPECT_EQ(textOf("welcome-title"), "Welcome to Pellory");
    EXPECT_EQ(find<AppIconView>("welcome-icon")->style(), MenuBarIconStyle::command);
    std::vector<std::string> titles;
    for (auto* row : find<QWidget>("welcome-step-welcome")
                         ->findChildren<QWidget*>(QRegularExpression("^welcome-feature-"), Qt::FindDirectChildrenOnly))
        titles.push_back(row->findChild<QLabel*>("feature-title")->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Shortcuts", "Gestures", "Keep Awake", "Pomodoro"}));
    for (const auto& feature : WelcomeText::features) EXPECT_TRUE(Symbols::isKnown(feature.icon)) << feature.icon;

    coordinator->settings()->setMenuBarIconStyle(MenuBarIconStyle::pellory);
    EXPECT_EQ(find<AppIconView>("welcome-icon")->style(), MenuBarIconStyle::pellory);
}

TEST_F(WelcomeWindowTest, PermissionAndReadyStepsFollowTheAccessibilityState) {
    struct Case {
        bool trusted;
        std::string status;
        bool showsGrant;
    };
    for (const auto& c :
         std::vector<Case>{{true, "Input access granted", false}, {false, "Input access not granted", true}}) {
        SCOPED_TRACE(c.status);
        setAccessibility(c.trusted);
        controller->show(*coordinator);
        controller->view()->advance(1);
        EXPECT_EQ(currentStep(), "welcome-step-permission");
        EXPECT_EQ(
            textOf("permission-subtitle"),
            "Pellory needs **access to the input devices** to work: reading /dev/input and writing /dev/uinput. It "
            "is the only permission required.");
        EXPECT_EQ(textOf("accessibility-status"), c.status);
        EXPECT_EQ(shows("accessibility-grant"), c.showsGrant);
        EXPECT_EQ(shows("accessibility-hint"), c.showsGrant);
        EXPECT_FALSE(shows("accessibility-help")) << "only after Grant found nothing to open";

        controller->view()->advance(2);
        EXPECT_EQ(currentStep(), "welcome-step-ready");
        EXPECT_EQ(shows("ready-not-granted"), !c.trusted);
        EXPECT_TRUE(shows("ready-login-item"));
        EXPECT_EQ(find<QPushButton>("welcome-primary")->text(), "Done");
        window()->close();
    }
}

// The first and last steps name the tray only where one shows, and the top bar where GNOME Shell's
// shows the item; elsewhere the last says how to come back.
TEST_F(WelcomeWindowTest, TheReadyStepSaysHowToReachPelloryWhereNoTrayShows) {
    const struct {
        bool trayShows;
        bool inTopBar;
        const char* subtitle;
        const char* welcome;
        const char* pomodoro;
    } cases[] = {
        {true, false, "Pellory lives in the tray. Open Settings from there to add your first shortcut or gesture.",
         "in one small tray app.", "A focus timer with breaks, right in the tray."},
        {true, true, "Pellory lives in the top bar. Open Settings from there to add your first shortcut or gesture.",
         "in one small app in the top bar.", "A focus timer with breaks, right in the top bar."},
        {false, false,
         "This desktop shows no tray icons, so Pellory keeps running out of sight. Launch Pellory again, from your "
         "applications or a terminal, to open its settings and add your first shortcut or gesture.",
         "in one small app that keeps running out of sight.", "A focus timer with breaks, in Pellory's settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtitle);
        coordinator->trayShows = c.trayShows;
        coordinator->trayInTopBar = c.inTopBar;
        controller->show(*coordinator);
        EXPECT_TRUE(textOf("welcome-subtitle").ends_with(c.welcome)) << textOf("welcome-subtitle");
        const auto pomodoro = window()->findChild<QWidget*>("welcome-feature-timer");
        ASSERT_TRUE(pomodoro);
        EXPECT_TRUE(std::ranges::any_of(pomodoro->findChildren<QLabel*>(),
                                        [&](const QLabel* label) { return label->text().toStdString() == c.pomodoro; }));
        controller->view()->advance(3);
        EXPECT_EQ(currentStep(), "welcome-step-ready");
        EXPECT_EQ(textOf("ready-subtitle"), c.subtitle);
        window()->close();
    }
}

TEST_F(WelcomeWindowTest, AGrantMadeWhileThePermissionStepIsUpTurnsItGreen) {
    setAccessibility(false);
    controller->show(*coordinator);
    pressReturn();
    ASSERT_EQ(currentStep(), "welcome-step-permission");

    sim.permissions().setOpensSettings(false);
    find<QPushButton>("accessibility-grant")->click();
    EXPECT_EQ(sim.permissions().accessibilityPromptCalls(), 1);
    EXPECT_EQ(sim.permissions().settingsOpened(), std::vector{platform::PermissionKind::accessibility});
    EXPECT_TRUE(shows("accessibility-help"));
    EXPECT_EQ(textOf("accessibility-help"), "Let your account write to /dev/uinput, then log out and log in again.");

    sim.permissions().setAccessibilityTrusted(true);
    advance(platform::seconds(1));
    EXPECT_EQ(textOf("accessibility-status"), "Input access granted");
    EXPECT_FALSE(shows("accessibility-grant"));
    EXPECT_FALSE(shows("accessibility-hint"));
    EXPECT_FALSE(shows("accessibility-help"));
    EXPECT_FALSE(shows("ready-not-granted"));
}

TEST_F(WelcomeWindowTest, ReturnWalksTheStepsAndDoneCompletesTheWelcome) {
    controller->show(*coordinator);
    for (const char* step : {"welcome-step-permission", "welcome-step-gestures", "welcome-step-ready"}) {
        pressReturn();
        EXPECT_EQ(currentStep(), step);
    }
    find<QPushButton>("welcome-back")->click();
    EXPECT_EQ(currentStep(), "welcome-step-gestures");
    QTest::keyClick(find<QPushButton>("welcome-primary"), Qt::Key_Return);
    EXPECT_EQ(currentStep(), "welcome-step-ready") << "the default button acts once";
    EXPECT_FALSE(coordinator->settings()->hasCompletedWelcome());

    QPointer<QWidget> closed = window();
    pressReturn();
    EXPECT_TRUE(coordinator->settings()->hasCompletedWelcome());
    platform::Defaults stored("com.veskor.pellory.tests");
    stored.reloadFromDisk();
    EXPECT_EQ(stored.boolean("hasCompletedWelcome"), true);
    EXPECT_EQ(window(), nullptr);
    ASSERT_FALSE(closed.isNull());
    EXPECT_FALSE(closed->isVisible());
    main.runUntilIdle();
    EXPECT_TRUE(closed.isNull()) << "the closed window is deleted";

    // Opened again (from Help): from the start, and Done closes it again.
    controller->show(*coordinator);
    EXPECT_EQ(currentStep(), "welcome-step-welcome");
    controller->view()->advance(3);
    find<QPushButton>("welcome-primary")->click();
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(coordinator->settings()->hasCompletedWelcome());
}

TEST_F(WelcomeWindowTest, ClosingEarlyLeavesTheWelcomeForTheNextLaunch) {
    setAccessibility(false);
    controller->show(*coordinator);
    controller->view()->advance(1);  // the poll starts here
    controller->view()->advance(2);
    window()->close();
    EXPECT_EQ(window(), nullptr);
    EXPECT_FALSE(coordinator->settings()->hasCompletedWelcome());
    platform::Defaults stored("com.veskor.pellory.tests");
    stored.reloadFromDisk();
    EXPECT_NE(stored.boolean("hasCompletedWelcome"), true);

    // The closed window's poll ends with it: nothing is read every second for the process's life.
    sim.permissions().setAccessibilityTrusted(true);
    advance(platform::seconds(3));
    EXPECT_NE(coordinator->permissions()->accessibility(), PermissionState::granted) << "the poll still runs";

    controller->show(*coordinator);
    EXPECT_EQ(currentStep(), "welcome-step-welcome");
}

TEST_F(WelcomeWindowTest, TheGesturesStepReadsTheSystemSwitchesWhenItComesUp) {
    platform::testing::ScopedEnvironment session(
        {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", std::nullopt}});
    controller->show(*coordinator);
    controller->view()->advance(2);
    EXPECT_EQ(
        textOf("gestures-conflicts"),
        "Right now your desktop claims vertical swipes and horizontal swipes. Pellory warns you when a gesture you "
        "bind collides with one.");

    // A session whose desktop reads no swipes claims nothing: KDE on X11.
    session.set("XDG_CURRENT_DESKTOP", "KDE");
    session.set("XDG_SESSION_TYPE", "x11");
    controller->view()->advance(-1);
    controller->view()->advance(1);
    EXPECT_EQ(textOf("gestures-conflicts"),
              "You already have the conflicting system gestures switched off — nothing will double up.");

    // KDE's touchpad module, once installed, is what the button opens; without it there is no button.
    EXPECT_FALSE(find<QPushButton>("gestures-open-settings")->isVisibleTo(controller->window()));
    sim.world().installApp("kcm_touchpad", "Touchpad",
                           *platform::URL::parse("file:///usr/share/applications/kcm_touchpad.desktop"));
    controller->view()->advance(-1);
    controller->view()->advance(1);
    auto* open = find<QPushButton>("gestures-open-settings");
    ASSERT_TRUE(open->isVisibleTo(controller->window()));
    open->click();
    main.runUntilIdle();
    const auto requests = sim.world().workspaceRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(std::get<platform::SimWorld::Launched>(requests.front()).bundleIdentifier, "kcm_touchpad");
}

// Without a touchpad the step says gestures wait for one instead of summing up the desktop's
// swipes, and a touchpad plugged in while the step is up brings the summary back, on each kind of
// session.
TEST_F(WelcomeWindowTest, TheGesturesStepWithoutATouchpadSaysGesturesWaitForOne) {
    using DeviceList = std::vector<std::optional<std::int32_t>>;
    const struct {
        const char* desktop;
        platform::InputRoute route;
        platform::DesktopKind kind;
        const char* conflicts;
    } sessions[] = {
        {"GNOME", platform::InputRoute::gnomeShell, platform::DesktopKind::gnome,
         "Right now your desktop claims vertical swipes and horizontal swipes. Pellory warns you when a gesture you "
         "bind collides with one."},
        {"sway", platform::InputRoute::sway, platform::DesktopKind::sway,
         "You already have the conflicting system gestures switched off — nothing will double up."},
    };
    for (const auto& c : sessions) {
        SCOPED_TRACE(c.desktop);
        platform::testing::ScopedEnvironment session(
            {{"XDG_CURRENT_DESKTOP", c.desktop}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", std::nullopt}});
        sim.permissions().setInputRoute(c.route);
        platform::installRunningDesktop(platform::RunningDesktop{.kind = c.kind, .wayland = true});
        sim.multitouch().setDeviceList(DeviceList{});
        coordinator->inputEngines()->start();
        readPermissions();
        controller = std::make_unique<WelcomeWindowController>(shell.delegate);
        controller->show(*coordinator);
        controller->view()->advance(2);
        ASSERT_EQ(currentStep(), "welcome-step-gestures");
        EXPECT_TRUE(shows("gestures-no-touchpad"));
        EXPECT_EQ(textOf("gestures-no-touchpad"),
                  "No touchpad was found — gestures start as soon as one is connected.");
        // Nothing about the desktop's own swipes, which need a touchpad to happen.
        const char* aboutSwipes[] = {"gestures-conflicts", "gestures-system-may-act", "gestures-passive",
                                     "gestures-safest", "gestures-open-settings"};
        for (const char* about : aboutSwipes) EXPECT_FALSE(shows(about)) << about;

        sim.multitouch().changeDevices(DeviceList{1});
        sim.multitouch().waitUntilIdle();
        main.runUntilIdle();
        EXPECT_FALSE(shows("gestures-no-touchpad"));
        for (const char* about : {"gestures-system-may-act", "gestures-passive", "gestures-safest"})
            EXPECT_TRUE(shows(about)) << about;
        ASSERT_TRUE(shows("gestures-conflicts"));
        EXPECT_EQ(textOf("gestures-conflicts"), c.conflicts);

        sim.multitouch().changeDevices(DeviceList{});
        sim.multitouch().waitUntilIdle();
        main.runUntilIdle();
        EXPECT_TRUE(shows("gestures-no-touchpad"));
        for (const char* about : aboutSwipes) EXPECT_FALSE(shows(about)) << about;
    }
    platform::installRunningDesktop(std::nullopt);
}

// Every step in light and dark, at the desktop's font and a larger one: every text has the room
// it needs and every text and symbol stands out from the background.
TEST_F(WelcomeWindowTest, EveryStepIsLegibleInEachLookAndSize) {
    for (const auto& look : pellory::testing::looks) {
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        auto windows = std::make_unique<WelcomeWindowController>(shell.delegate);
        windows->show(*coordinator);
        for (int step = 0; step < 4; ++step) {
            SCOPED_TRACE(std::string(look.name) + " step " + std::to_string(step));
            windows->view()->model().advance(step == 0 ? 0 : 1);
            pellory::testing::settle(windows->window());
            EXPECT_EQ(pellory::testing::clippedTexts(windows->window()), std::vector<std::string>{});
            EXPECT_EQ(pellory::testing::illegibleInk(windows->window()), std::vector<std::string>{});
            pellory::testing::saveScreenshot(windows->window(),
                                             std::string("welcome-") + look.name + "-" + std::to_string(step));
        }
    }
}

// The window stays open while the appearance changes under it, both ways.
TEST_F(WelcomeWindowTest, AnOpenWindowFollowsAnAppearanceChange) {
    controller->show(*coordinator);
    for (const auto appearance : {AppAppearance::light, AppAppearance::dark, AppAppearance::light}) {
        shell.appearance.apply(appearance);
        for (int step = 0; step < 4; ++step) {
            SCOPED_TRACE(std::string(rawValue(appearance)) + " step " + std::to_string(step));
            controller->view()->model().advance(step == 0 ? -3 : 1);
            pellory::testing::settle(window());
            EXPECT_EQ(pellory::testing::illegibleInk(window()), std::vector<std::string>{});
            pellory::testing::saveScreenshot(
                window(),
                std::string("welcome-switched-") + std::string(rawValue(appearance)) + "-" + std::to_string(step));
        }
    }
    shell.appearance.apply(AppAppearance::system);
}

}  // namespace
