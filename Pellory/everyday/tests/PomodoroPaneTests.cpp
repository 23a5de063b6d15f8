#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <chrono>
#include <memory>
#include <string>

#include "Pellory/everyday/PomodoroPane.h"
#include "Pellory/everyday/tests/EverydayFixture.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PomodoroKit/PomodoroController.h"

namespace pellory::everydaytests {
namespace {

using namespace std::chrono_literals;

// What a fresh launch starts from.
constexpr PomodoroConfig launchConfig{25, 5, 15, 4, true, true};

class PomodoroPaneTest : public EverydayTest {
protected:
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

TEST_F(PomodoroPaneTest, IsDrawnWithoutClippingInEveryLook) {
    pomodoro->start();
    main.advance(7min);
    expectDrawnWell([&] { return std::make_unique<PomodoroPane>(pomodoro); }, "awakeui-pomodoro");
}

}  // namespace
}  // namespace pellory::everydaytests
