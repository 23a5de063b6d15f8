#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/system/LoginItemController.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/controls/LoginItemToggle.h"
#include "Pellory/testing/ShellTestbed.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/loginitem/LoginItemService.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;
using platform::LoginItemStatus;

namespace {

const QString approvalText =
    "Pellory is set to open at login, but the desktop is holding it back. Allow it in the desktop's startup "
    "applications.";
const QString notFoundText =
    "The system cannot find this copy of Pellory on disk, so it cannot open at login. If it was just updated or "
    "moved, quit and reopen it.";

TEST(LoginItemToggleContent, FollowsTheStateAndShowsTheCaptionOnlyWithoutAWarning) {
    const QString caption = "Starts quietly in the tray.";
    const struct {
        const char* what;
        LoginItemState state;
        std::optional<QString> caption;
        LoginItemToggle::Content expected;
    } cases[] = {
        {"enabled", LoginItemState::enabled(), caption, {true, std::nullopt, false, caption}},
        {"disabled", LoginItemState::disabled(), caption, {false, std::nullopt, false, caption}},
        {"enabled, no caption", LoginItemState::enabled(), std::nullopt, {true, std::nullopt, false, std::nullopt}},
        {"disabled, no caption", LoginItemState::disabled(), std::nullopt, {false, std::nullopt, false, std::nullopt}},
        {"held back", LoginItemState::requiresApproval(), caption, {false, approvalText, true, std::nullopt}},
        {"unavailable",
         LoginItemState::unavailable("The entry could not be written."),
         caption,
         {false, QString("The entry could not be written."), false, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginItemToggle::content(c.state, c.caption), c.expected) << c.what;
}

// sway runs no autostart entries: the switch never reads as a plain "on" there, it says how Pellory
// will start (the exec line for sway's configuration); a warning of the item's own goes first.
TEST(LoginItemToggleContent, OnSwayTheSwitchSaysHowPelloryWillStart) {
    const QString caption = "Starts quietly in the tray.";
    for (const auto& state : {LoginItemState::enabled(), LoginItemState::disabled()}) {
        const auto shown = LoginItemToggle::content(state, caption, platform::InputRoute::sway, "/usr/bin/Pellory");
        EXPECT_EQ(shown.isOn, state.isOn());
        ASSERT_TRUE(shown.warning);
        EXPECT_TRUE(shown.warning->contains("sway starts no autostart entries by itself"))
            << shown.warning->toStdString();
        EXPECT_TRUE(shown.warning->endsWith("exec /usr/bin/Pellory")) << shown.warning->toStdString();
        EXPECT_FALSE(shown.caption);
    }
    EXPECT_EQ(LoginItemToggle::content(LoginItemState::requiresApproval(), caption, platform::InputRoute::sway,
                                       "/usr/bin/Pellory"),
              LoginItemToggle::content(LoginItemState::requiresApproval(), caption));
    EXPECT_EQ(
        LoginItemToggle::content(LoginItemState::enabled(), caption, platform::InputRoute::x11, "/usr/bin/Pellory"),
        LoginItemToggle::content(LoginItemState::enabled(), caption));
}

class LoginItemToggleTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    LoginItemToggleTest() { coordinator = makeCoordinator(); }
    ~LoginItemToggleTest() override {
        toggle.reset();
        coordinator.reset();
    }

    void show(std::optional<QString> caption) {
        toggle = std::make_unique<LoginItemToggle>(coordinator, std::move(caption));
        toggle->show();
        main.runUntilIdle();
    }
    // Shown again later, as when the user comes back to the pane.
    void showAgain() {
        toggle->hide();
        toggle->show();
        main.runUntilIdle();
    }
    QCheckBox* switchBox() const { return toggle->findChild<QCheckBox*>("loginItemSwitch"); }
    std::optional<QString> warning() const {
        if (!toggle->findChild<QWidget*>("loginItemWarning")->isVisible()) return std::nullopt;
        return toggle->findChild<QLabel*>("loginItemWarningText")->text();
    }
    QPushButton* openButton() const { return toggle->findChild<QPushButton*>("loginItemOpenButton"); }
    std::optional<QString> caption() const {
        auto* label = toggle->findChild<QLabel*>("loginItemCaption");
        if (!label->isVisible()) return std::nullopt;
        return label->text();
    }
    void clickSwitch() { QTest::mouseClick(switchBox(), Qt::LeftButton, {}, QPoint(4, switchBox()->height() / 2)); }

    std::shared_ptr<AppCoordinator> coordinator;
    std::unique_ptr<LoginItemToggle> toggle;
};

TEST_F(LoginItemToggleTest, ShowsEachStateOfTheLoginItem) {
    const QString captionText = "Pellory starts in the tray.";
    const struct {
        LoginItemStatus status;
        bool isOn;
        std::optional<QString> warning;
        bool showsOpen;
        std::optional<QString> caption;
    } cases[] = {
        {LoginItemStatus::enabled, true, std::nullopt, false, captionText},
        {LoginItemStatus::notRegistered, false, std::nullopt, false, captionText},
        {LoginItemStatus::requiresApproval, false, approvalText, true, std::nullopt},
        {LoginItemStatus::notFound, false, notFoundText, false, std::nullopt},
    };
    show(captionText);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        sim.loginItemService().setStatus(c.status);
        showAgain();
        EXPECT_EQ(switchBox()->isChecked(), c.isOn);
        EXPECT_EQ(warning(), c.warning);
        EXPECT_EQ(openButton()->isVisible(), c.showsOpen);
        EXPECT_EQ(caption(), c.caption);
    }
}

TEST_F(LoginItemToggleTest, WithoutACaptionTheSwitchIsAlone) {
    for (auto status : {LoginItemStatus::enabled, LoginItemStatus::notRegistered}) {
        sim.loginItemService().setStatus(status);
        show(std::nullopt);
        EXPECT_EQ(switchBox()->isChecked(), status == LoginItemStatus::enabled);
        EXPECT_EQ(warning(), std::nullopt);
        EXPECT_EQ(caption(), std::nullopt);
    }
}

TEST_F(LoginItemToggleTest, TurningItOnWhileTheSystemAsksForApprovalLeavesItOffUntilAllowed) {
    show(std::nullopt);
    ASSERT_FALSE(switchBox()->isChecked());

    sim.loginItemService().queueStatuses({LoginItemStatus::requiresApproval});
    clickSwitch();
    EXPECT_EQ(sim.loginItemService().registerCalls(), 1);
    EXPECT_FALSE(switchBox()->isChecked());
    EXPECT_EQ(warning(), approvalText);
    ASSERT_TRUE(openButton()->isVisible());

    QTest::mouseClick(openButton(), Qt::LeftButton);
    EXPECT_EQ(sim.loginItemService().settingsOpened(), 1);

    // Asked again while still held back: the state does not change, and the switch stays off.
    sim.loginItemService().queueStatuses({LoginItemStatus::requiresApproval});
    clickSwitch();
    EXPECT_EQ(sim.loginItemService().registerCalls(), 2);
    EXPECT_FALSE(switchBox()->isChecked());

    sim.loginItemService().setStatus(LoginItemStatus::enabled);  // allowed in the system's settings
    showAgain();
    EXPECT_TRUE(switchBox()->isChecked());
    EXPECT_EQ(warning(), std::nullopt);
}

TEST_F(LoginItemToggleTest, TheSwitchRegistersAndUnregistersAndShowsAFailure) {
    show(std::nullopt);
    clickSwitch();
    EXPECT_TRUE(switchBox()->isChecked());
    EXPECT_EQ(sim.loginItemService().status(), LoginItemStatus::enabled);

    clickSwitch();
    EXPECT_FALSE(switchBox()->isChecked());
    EXPECT_EQ(sim.loginItemService().unregisterCalls(), 1);
    EXPECT_EQ(sim.loginItemService().status(), LoginItemStatus::notRegistered);

    sim.loginItemService().setFailure("The autostart entry could not be written.");
    clickSwitch();
    EXPECT_FALSE(switchBox()->isChecked());
    EXPECT_EQ(warning(), QString("The autostart entry could not be written."));
    EXPECT_FALSE(openButton()->isVisible());
}

TEST_F(LoginItemToggleTest, AChangeMadeElsewhereShowsWithoutShowingAgain) {
    show(std::nullopt);
    sim.loginItemService().setStatus(LoginItemStatus::enabled);
    coordinator->loginItem()->refresh();
    EXPECT_TRUE(switchBox()->isChecked());
}

}  // namespace
