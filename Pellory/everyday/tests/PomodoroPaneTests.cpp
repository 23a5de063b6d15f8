#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLayout>
#include <QPushButton>
#include <QSpinBox>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Pellory/everyday/PomodoroPane.h"
#include "Pellory/everyday/tests/EverydayFixture.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PomodoroKit/PomodoroController.h"

namespace pellory::everydaytests {
namespace {

using namespace std::chrono_literals;

// What a fresh launch starts from.
constexpr PomodoroConfig launchConfig{25, 5, 15, 4, true, true};

class PomodoroPaneTest : public EverydayTest {
protected:
    // The sections after the timer come one a turn.
    PomodoroPaneTest() { main.runUntilIdle(); }

    PomodoroDial& dial() { return *find<PomodoroDial>(&pane, "pomodoro-dial"); }
    QPushButton& button(const char* name) { return *find<QPushButton>(&pane, name); }
    QSpinBox& stepper(const char* name) { return *find<QSpinBox>(&pane, name); }

    struct Buttons {
        std::string toggle;
        bool stop;
        bool skip;
        bool reset;
        friend bool operator==(const Buttons&, const Buttons&) = default;
    };
    Buttons buttons() {
        return {button("pomodoro-toggle").text().toStdString(), button("pomodoro-stop").isEnabled(),
                button("pomodoro-skip").isEnabled(), button("pomodoro-reset").isEnabled()};
    }

    std::shared_ptr<PomodoroController> pomodoro = std::make_shared<PomodoroController>(launchConfig);
    PomodoroPane pane{pomodoro};
};

TEST_F(PomodoroPaneTest, FollowsTheTimerThroughItsStates) {
    struct Step {
        const char* what;
        void (*act)(PomodoroController&, platform::ManualMainLoop&);
        const char* title;
        const char* label;
        Buttons buttons;
        bool isBreak;
    };
    const Step steps[] = {
        {"fresh", [](auto&, auto&) {}, "Focus", "25:00", {"Start", false, true, true}, false},
        {"counting down",
         [](auto& p, auto& loop) { p.start(), loop.advance(60s); },
         "Focus",
         "24:00",
         {"Pause", true, true, true},
         false},
        {"paused", [](auto& p, auto&) { p.pause(); }, "Focus", "24:00", {"Start", false, true, true}, false},
        {"a break",
         [](auto& p, auto& loop) { p.start(), loop.advance(24min); },
         "Short Break",
         "5:00",
         {"Pause", true, true, true},
         true},
        {"open-ended",
         [](auto& p, auto& loop) { p.startIndefiniteFocus(), loop.advance(90s); },
         "Focus — open-ended",
         "1:30",
         {"Pause", true, false, true},
         false},
        {"open-ended, paused",
         [](auto& p, auto&) { p.pause(); },
         "Focus — open-ended",
         "1:30",
         {"Start", true, false, true},
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(*pomodoro, main);
        EXPECT_EQ(textOf(&pane, "pomodoro-title"), step.title);
        EXPECT_EQ(dial().label().toStdString(), step.label);
        EXPECT_EQ(buttons(), step.buttons);
        EXPECT_EQ(dial().isBreak(), step.isBreak);
        EXPECT_EQ(dial().arcColor(), step.isBreak ? TextStyle::green() : TextStyle::accent(&dial()));
    }
}

TEST_F(PomodoroPaneTest, TheArcGrowsAndTheCountSaysHowManyFocusSessionsEnded) {
    EXPECT_EQ(dial().progress(), 0);
    EXPECT_EQ(textOf(&pane, "pomodoro-count"), "0 focus sessions completed");
    button("pomodoro-toggle").click();
    main.advance(5min);
    EXPECT_DOUBLE_EQ(dial().progress(), 0.2);

    main.advance(20min);
    EXPECT_EQ(textOf(&pane, "pomodoro-count"), "1 focus session completed");
    main.advance(5min + 25min);
    EXPECT_EQ(textOf(&pane, "pomodoro-count"), "2 focus sessions completed");
}

TEST_F(PomodoroPaneTest, TheButtonsGiveTheTimersCommands) {
    button("pomodoro-toggle").click();
    EXPECT_TRUE(pomodoro->isRunning());
    button("pomodoro-skip").click();
    EXPECT_EQ(pomodoro->phase(), PomodoroPhase::shortBreak);
    button("pomodoro-toggle").click();
    button("pomodoro-stop").click();
    EXPECT_FALSE(pomodoro->isRunning());
    EXPECT_EQ(pomodoro->phase(), PomodoroPhase::focus);
    button("pomodoro-reset").click();
    EXPECT_EQ(pomodoro->completedFocusSessions(), 0);
}

TEST_F(PomodoroPaneTest, SteppersWriteTheConfigurationAndStopAtTheirBounds) {
    struct Case {
        const char* name;
        std::int64_t PomodoroConfig::*field;
        int lowest;
        int highest;
        const char* lowestText;
    };
    const Case cases[] = {
        {"focus-minutes", &PomodoroConfig::focusMinutes, 1, 120, "Focus: 1 min"},
        {"short-break-minutes", &PomodoroConfig::shortBreakMinutes, 1, 60, "Short break: 1 min"},
        {"long-break-minutes", &PomodoroConfig::longBreakMinutes, 1, 60, "Long break: 1 min"},
        {"long-break-every", &PomodoroConfig::sessionsBeforeLongBreak, 1, 12, "Long break every 1 sessions"},
    };
    for (const auto& [name, field, lowest, highest, lowestText] : cases) {
        SCOPED_TRACE(name);
        QSpinBox& box = stepper(name);
        box.setValue(lowest);
        box.stepDown();
        EXPECT_EQ(pomodoro->config().*field, lowest);
        EXPECT_EQ(box.text().toStdString(), lowestText);
        box.setValue(highest);
        box.stepUp();
        EXPECT_EQ(pomodoro->config().*field, highest);
    }
}

TEST_F(PomodoroPaneTest, ShowsChangesMadeElsewhereAndTheSwitchesResetAPausedPhase) {
    pomodoro->startFocus(5);
    EXPECT_EQ(stepper("focus-minutes").text().toStdString(), "Focus: 5 min");

    pomodoro->startFocus(25);
    main.advance(15min);
    pomodoro->pause();
    EXPECT_EQ(dial().label().toStdString(), "10:00");
    find<QCheckBox>(&pane, "pomodoro-auto-advance")->click();
    EXPECT_FALSE(pomodoro->config().autoAdvance);
    EXPECT_EQ(dial().label().toStdString(), "25:00");
    find<QCheckBox>(&pane, "pomodoro-keep-awake")->click();
    EXPECT_FALSE(pomodoro->config().keepAwakeDuringFocus);
}

// The timer comes with the tab, the duration and behaviour one a turn after in their places, each
// showing the timer as it is when it comes.
TEST_F(PomodoroPaneTest, TheSectionsComeOneATurnInTheirPlaces) {
    PomodoroPane fresh(pomodoro);
    fresh.resize(680, 700);
    fresh.show();
    QLayout* column = find<QWidget>(&fresh, "pomodoro-timer")->parentWidget()->layout();
    const auto placed = [column] {
        std::vector<std::string> names;
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* widget = column->itemAt(i)->widget()) names.push_back(widget->objectName().toStdString());
        return names;
    };
    EXPECT_EQ(placed(), std::vector<std::string>{"pomodoro-timer"});
    // A change before the other sections came is what they show.
    pomodoro->startFocus(5);
    std::size_t turns = 0;
    for (auto before = placed().size(); platform::mainQueue().drain() > 0; before = placed().size()) {
        ++turns;
        EXPECT_LE(placed().size(), before + 1) << "on turn " << turns;
    }
    EXPECT_GE(turns, 2u);
    EXPECT_EQ(placed(), (std::vector<std::string>{"pomodoro-timer", "pomodoro-duration", "pomodoro-behaviour"}));
    for (const auto& name : placed()) EXPECT_TRUE(find<QWidget>(&fresh, name.c_str())->isVisible()) << name;
    EXPECT_EQ(find<QSpinBox>(&fresh, "focus-minutes")->text().toStdString(), "Focus: 5 min");
    EXPECT_TRUE(find<QCheckBox>(&fresh, "pomodoro-auto-advance")->isChecked());
}

// A tab closed before its sections came takes them with it: the timer's changes reach nothing.
TEST_F(PomodoroPaneTest, ATabGoneBeforeItsSectionsCameLeavesNothingBehind) {
    auto fresh = std::make_unique<PomodoroPane>(pomodoro);
    fresh->show();
    fresh.reset();
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
    pomodoro->startFocus(5);
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
}

TEST_F(PomodoroPaneTest, IsDrawnWithoutClippingInEveryLook) {
    pomodoro->start();
    main.advance(7min);
    expectDrawnWell(
        [&] {
            auto fresh = std::make_unique<PomodoroPane>(pomodoro);
            main.runUntilIdle();  // the sections after the first come one a turn
            return fresh;
        },
        "awakeui-pomodoro");
}

}  // namespace
}  // namespace pellory::everydaytests
