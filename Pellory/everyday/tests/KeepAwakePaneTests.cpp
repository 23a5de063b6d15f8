#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QRadioButton>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AwakeKit/AwakeController.h"
#include "AwakeKit/LidJournal.h"
#include "Pellory/everyday/KeepAwakePane.h"
#include "Pellory/everyday/tests/EverydayFixture.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"

namespace pellory::everydaytests {
namespace {

using namespace std::chrono_literals;
using platform::PowerAssertionType;

class KeepAwakePaneTest : public EverydayTest {
protected:
    KeepAwakePane& pane() {
        if (!pane_) {
            pane_ = std::make_unique<KeepAwakePane>(awake, LidJournal(defaults));
            settle();
        }
        return *pane_;
    }
    // logind is asked on work queues that wait for the test; the answers come back through the
    // main queue.
    void settle() {
        while (work.runAll() + main.runUntilIdle() > 0) {}
    }
    bool checked(AwakeMode mode) {
        auto* button = find<QRadioButton>(&pane(), ("mode-" + rawValue(mode)).c_str());
        return button && button->isChecked();
    }
    std::vector<PowerAssertionType> heldTypes() {
        std::vector<PowerAssertionType> types;
        for (const auto& held : sim.power().held()) types.push_back(held.type);
        return types;
    }

    platform::testing::ManualWork work;
    std::shared_ptr<AwakeController> awake = std::make_shared<AwakeController>();
    std::unique_ptr<KeepAwakePane> pane_;
};

TEST_F(KeepAwakePaneTest, WhileOffTheStatusIsOnlyOffAndTheModeIsKeepDisplayOn) {
    EXPECT_TRUE(checked(AwakeMode::keepDisplayOn));
    EXPECT_FALSE(checked(AwakeMode::allowDisplaySleep));
    EXPECT_EQ(textOf(&pane(), "keep-awake-explanation"), "The screen stays lit and the computer stays awake.");
    EXPECT_EQ(textOf(&pane(), "keep-awake-state"), "Off");
    EXPECT_FALSE(shown(&pane(), "keep-awake-session"));
    EXPECT_FALSE(shown(&pane(), "keep-awake-remaining"));
    EXPECT_FALSE(shown(&pane(), "keep-awake-failure"));
}

// The mode comes with the tab, the lid's sections and the status one a turn after in their places,
// each shown and filled as it comes, so no turn lays out the whole tab.
TEST_F(KeepAwakePaneTest, TheSectionsComeOneATurnInTheirPlaces) {
    pane_ = std::make_unique<KeepAwakePane>(awake, LidJournal(defaults));
    pane_->resize(680, 900);
    pane_->show();
    QLayout* column = find<QWidget>(pane_.get(), "keep-awake-mode")->parentWidget()->layout();
    const auto placed = [column] {
        std::vector<std::string> names;
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* widget = column->itemAt(i)->widget()) names.push_back(widget->objectName().toStdString());
        return names;
    };
    EXPECT_EQ(placed(), std::vector<std::string>{"keep-awake-mode"});
    EXPECT_TRUE(checked(AwakeMode::keepDisplayOn));
    std::size_t turns = 0;
    for (auto before = placed().size(); platform::mainQueue().drain() > 0; before = placed().size()) {
        ++turns;
        EXPECT_LE(placed().size(), before + 1) << "on turn " << turns;
    }
    EXPECT_GE(turns, 4u);
    EXPECT_EQ(placed(), (std::vector<std::string>{"keep-awake-mode", "keep-awake-lid", "keep-awake-this-computer",
                                                  "keep-awake-needs", "keep-awake-status"}));
    for (const auto& name : placed()) EXPECT_TRUE(find<QWidget>(pane_.get(), name.c_str())->isVisible()) << name;
    // Each came with what was known by then; logind's answer is still on its way.
    EXPECT_EQ(textOf(pane_.get(), "keep-awake-state"), "Off");
    EXPECT_EQ(textOf(pane_.get(), "battery-summary"), "Checking…");
    settle();
    EXPECT_NE(textOf(pane_.get(), "battery-summary"), "Checking…");
}

// A tab closed before its sections came takes them with it, whether logind answered first or not.
TEST_F(KeepAwakePaneTest, ATabGoneBeforeItsSectionsCameLeavesNothingBehind) {
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "logind answered" : "logind not answered");
        auto fresh = std::make_unique<KeepAwakePane>(awake, LidJournal(defaults));
        fresh->show();
        if (answered) work.runAll();
        fresh.reset();
        EXPECT_NO_FATAL_FAILURE(settle());
    }
    awake->toggle();
    EXPECT_NO_FATAL_FAILURE(settle());
}

TEST_F(KeepAwakePaneTest, ChoosingAModeWhileOffKeepsItOffAndTheNextSessionHoldsThatMode) {
    find<QRadioButton>(&pane(), "mode-allowDisplaySleep")->click();
    settle();

    EXPECT_FALSE(awake->isActive());
    EXPECT_EQ(awake->mode(), AwakeMode::allowDisplaySleep);
    EXPECT_EQ(sim.power().taken(), 1) << "a momentary hold records the mode";
    EXPECT_TRUE(sim.power().held().empty());
    EXPECT_TRUE(checked(AwakeMode::allowDisplaySleep));
    EXPECT_EQ(textOf(&pane(), "keep-awake-explanation"), "The screen may turn off, but the computer keeps running.");

    awake->start(awake->mode(), AwakeSession::indefinite());
    settle();
    EXPECT_EQ(heldTypes(), std::vector{PowerAssertionType::preventUserIdleSystemSleep});
}

TEST_F(KeepAwakePaneTest, ChangingTheModeDuringATimedSessionKeepsItsEndAndItsSession) {
    const auto end = platform::clock()->now() + 30min;
    awake->start(AwakeMode::keepDisplayOn, AwakeSession::until(end));
    settle();
    main.advance(10min);
    const std::string session = textOf(&pane(), "keep-awake-session");
    EXPECT_EQ(textOf(&pane(), "keep-awake-state"), "Active");
    EXPECT_EQ(textOf(&pane(), "keep-awake-remaining"), "20:00");

    pane().chooseMode(AwakeMode::allowDisplaySleep);
    settle();
    EXPECT_EQ(heldTypes(), std::vector{PowerAssertionType::preventUserIdleSystemSleep});
    EXPECT_EQ(awake->session(), AwakeSession::until(end));
    main.advance(5min);
    EXPECT_EQ(textOf(&pane(), "keep-awake-remaining"), "15:00");
    EXPECT_EQ(textOf(&pane(), "keep-awake-session"), session);
    EXPECT_TRUE(shown(&pane(), "keep-awake-session"));
}

TEST_F(KeepAwakePaneTest, ARefusedHoldKeepsTheOldModeAndShowsTheSystemsSentence) {
    const std::string reason = "Could not reach logind: the name org.freedesktop.login1 was not provided.";
    struct Case {
        const char* name;
        bool running;
    };
    for (const auto& [name, running] : {Case{"while off", false}, Case{"during a session", true}}) {
        SCOPED_TRACE(name);
        sim.power().failure.reset();
        awake->stop();
        awake->start(AwakeMode::keepDisplayOn, AwakeSession::indefinite());
        settle();
        if (!running) awake->stop();
        sim.power().failure = platform::PowerError{reason};

        find<QRadioButton>(&pane(), "mode-allowDisplaySleep")->click();
        settle();

        EXPECT_EQ(awake->mode(), AwakeMode::keepDisplayOn);
        EXPECT_TRUE(checked(AwakeMode::keepDisplayOn)) << "the picker shows the old mode again";
        EXPECT_FALSE(awake->isActive());
        EXPECT_EQ(textOf(&pane(), "keep-awake-state"), "Off");
        EXPECT_TRUE(shown(&pane(), "keep-awake-failure"));
        auto* failure = find(&pane(), "keep-awake-failure");
        ASSERT_NE(failure, nullptr);
        bool found = false;
        for (auto* label : failure->findChildren<QLabel*>()) found = found || label->text().toStdString() == reason;
        EXPECT_TRUE(found);
    }
    sim.power().failure.reset();
    awake->start(AwakeMode::keepDisplayOn, AwakeSession::indefinite());
    settle();
    EXPECT_FALSE(shown(&pane(), "keep-awake-failure")) << "a hold that was taken clears the sentence";
}

TEST_F(KeepAwakePaneTest, TheLidRowsShowWhatWasSeenOrWhatIsPredicted) {
    sim.power().current.externalDisplays = 2;
    sim.power().current.isOnPowerAdapter = false;
    sim.power().current.lidSwitch = {"suspend", "", "suspend"};
    LidJournal(defaults).record(LidOutcome::keptRunning, PowerSource::battery, platform::clock()->now());

    EXPECT_FALSE(shown(&pane(), "powerAdapter-seal"));
    EXPECT_EQ(textOf(&pane(), "powerAdapter-summary"), "Expect it to sleep");
    EXPECT_TRUE(shown(&pane(), "battery-seal"));
    EXPECT_EQ(find(&pane(), "battery-seal")->toolTip().toStdString(), "Seen on this computer, not predicted");
    EXPECT_EQ(textOf(&pane(), "battery-summary"), "Keeps running");
    EXPECT_TRUE(textOf(&pane(), "battery-detail").starts_with("Seen today")) << textOf(&pane(), "battery-detail");

    struct Requirement {
        const char* name;
        const char* symbol;
        const char* detail;
    };
    for (const auto& [name, symbol, detail] :
         {Requirement{"adapter", "circle", "On battery"},
          Requirement{"display", "checkmark.circle.fill", "2 connected"},
          Requirement{"lid-docked", "circle", "HandleLidSwitchDocked is “suspend”"}}) {
        SCOPED_TRACE(name);
        const std::string prefix = name;
        EXPECT_EQ(find(&pane(), (prefix + "-status").c_str())->property("symbol").toString().toStdString(), symbol);
        EXPECT_EQ(textOf(&pane(), (prefix + "-detail").c_str()), detail);
    }
}

TEST_F(KeepAwakePaneTest, WhatCouldNotBeReadIsShownAsUnknownNotAsAGuess) {
    sim.power().current = platform::PowerReadings{.isPowerSourceKnown = false};  // no logind, no power supply

    EXPECT_EQ(textOf(&pane(), "adapter-detail"), "Unknown");
    EXPECT_EQ(textOf(&pane(), "lid-battery-detail"), "HandleLidSwitch could not be read");
    EXPECT_EQ(textOf(&pane(), "powerAdapter-summary"), "Unknown");
    EXPECT_EQ(textOf(&pane(), "battery-summary"), "Unknown");
    for (const char* name : {"adapter-detail", "lid-battery-detail", "lid-adapter-detail", "lid-docked-detail",
                             "powerAdapter-detail", "battery-detail"}) {
        EXPECT_EQ(textOf(&pane(), name).find("Plugged in"), std::string::npos) << name;
        EXPECT_EQ(textOf(&pane(), name).find("“suspend”"), std::string::npos) << name;
    }
}

TEST_F(KeepAwakePaneTest, WithoutALidSwitchNoLidSectionIsShownAndOneReturnsWithIt) {
    const char* sections[] = {"keep-awake-lid", "keep-awake-this-computer", "keep-awake-needs"};
    sim.power().current.hasLidSwitch = false;
    for (const char* name : sections) EXPECT_FALSE(shown(&pane(), name)) << name;
    EXPECT_TRUE(shown(&pane(), "keep-awake-mode"));

    sim.power().current.hasLidSwitch = true;
    pane().show();
    settle();
    for (const char* name : sections) EXPECT_TRUE(shown(&pane(), name)) << name;
}

TEST_F(KeepAwakePaneTest, UntilLogindAnswersTheLidRowsSayTheyAreBeingChecked) {
    // SimPower reports a reading on the main thread as logind's call would be: the test fails.
    KeepAwakePane fresh(awake, LidJournal(defaults));
    main.runUntilIdle();  // the sections after the first come one a turn
    EXPECT_EQ(textOf(&fresh, "battery-summary"), "Checking…");
    EXPECT_EQ(textOf(&fresh, "lid-battery-detail"), "Checking…");
    EXPECT_FALSE(fresh.conditions());
    settle();
    ASSERT_TRUE(fresh.conditions());
    EXPECT_NE(textOf(&fresh, "battery-summary"), "Checking…");
}

TEST_F(KeepAwakePaneTest, ConditionsAreReadWhenShownAndTheJournalWhenDrawn) {
    pane().show();
    settle();
    sim.power().current.externalDisplays = 1;
    LidJournal(defaults).record(LidOutcome::slept, PowerSource::powerAdapter, platform::clock()->now());
    QEvent activated(QEvent::WindowActivate);
    QApplication::sendEvent(&pane(), &activated);
    EXPECT_EQ(textOf(&pane(), "powerAdapter-summary"), "Goes to sleep");
    EXPECT_EQ(textOf(&pane(), "display-detail"), "None connected") << "the conditions stay as the tab came on screen";

    pane().hide();
    pane().show();
    settle();
    EXPECT_EQ(textOf(&pane(), "display-detail"), "1 connected");
}

TEST_F(KeepAwakePaneTest, TheNewestReadingOfTheConditionsIsTheOneShown) {
    const struct {
        const char* name;
        bool firstRunsBeforeTheSecondIsAsked;
    } cases[] = {
        {"shown again before the first reading began", false},
        {"shown again while the first reading's answer is on its way", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane();
        settle();
        sim.power().current.externalDisplays = 1;
        pane().hide();
        pane().show();
        if (c.firstRunsBeforeTheSecondIsAsked) {
            ASSERT_TRUE(work.runNext());
        }
        sim.power().current.externalDisplays = 2;
        pane().hide();
        pane().show();
        settle();
        EXPECT_EQ(textOf(&pane(), "display-detail"), "2 connected");
        sim.power().current.externalDisplays = 0;
        pane_.reset();
        settle();
    }
}

TEST_F(KeepAwakePaneTest, APaneOrControllerThatGoesBeforeItsAnswerIsNotReachedAndHoldsNothing) {
    const struct {
        const char* name;
        bool controllerGoesToo;
    } cases[] = {
        {"the pane goes with its reading out", false},
        {"the pane and keep awake go with a start out", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = std::make_shared<AwakeController>();
        auto fresh = std::make_unique<KeepAwakePane>(controller, LidJournal(defaults));
        if (c.controllerGoesToo) fresh->chooseMode(AwakeMode::allowDisplaySleep);
        controller->toggle();
        fresh.reset();
        if (c.controllerGoesToo) controller.reset();
        settle();
        if (controller) controller->stop();
        settle();
        EXPECT_TRUE(sim.power().held().empty());
    }
}

TEST_F(KeepAwakePaneTest, IsDrawnWithoutClippingInEveryLook) {
    sim.power().current.externalDisplays = 1;
    LidJournal(defaults).record(LidOutcome::slept, PowerSource::battery, platform::clock()->now() - 48h);
    awake->start(AwakeMode::keepDisplayOn, AwakeSession::until(platform::clock()->now() + 45min));
    settle();
    expectDrawnWell(
        [&] {
            auto pane = std::make_unique<KeepAwakePane>(awake, LidJournal(defaults));
            main.runUntilIdle();  // the sections after the first come one a turn
            return pane;
        },
        "awakeui-keep-awake");
}

}  // namespace
}  // namespace pellory::everydaytests
