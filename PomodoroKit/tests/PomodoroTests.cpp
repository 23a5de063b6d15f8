#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PomodoroKit/PomodoroController.h"

namespace pellory {
namespace {

using namespace std::chrono_literals;

const PomodoroConfig standard{25, 5, 15, 4, true, true};

PomodoroConfig with(std::function<void(PomodoroConfig&)> change) {
    auto config = standard;
    change(config);
    return config;
}

TEST(PomodoroModel, PhasesLengthsAndCommandsKeepTheirNames) {
    std::vector<std::string> phases;
    for (const auto phase : allPomodoroPhases) {
        EXPECT_EQ(pomodoroPhaseFromRawValue(rawValue(phase)), phase);
        phases.push_back(rawValue(phase) + "/" + displayName(phase) + (isBreak(phase) ? "/break" : ""));
    }
    EXPECT_EQ(phases,
              (std::vector<std::string>{"focus/Focus", "shortBreak/Short Break/break", "longBreak/Long Break/break"}));
    EXPECT_EQ(pomodoroPhaseFromRawValue("Focus"), std::nullopt);

    std::vector<std::string> lengths;
    for (const auto length : allPomodoroLengths) {
        EXPECT_EQ(pomodoroLengthFromRawValue(rawValue(length)), length);
        lengths.push_back(displayName(length));
    }
    EXPECT_EQ(lengths, (std::vector<std::string>{"5 minutes", "10 minutes", "15 minutes", "25 minutes"}));
    EXPECT_EQ(pomodoroLengthFromRawValue(20), std::nullopt);

    std::vector<std::string> commands;
    for (const auto command : allPomodoroCommands) {
        EXPECT_EQ(pomodoroCommandFromRawValue(rawValue(command)), command);
        commands.push_back(rawValue(command) + "/" + displayName(command));
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"startOrPause/Start / pause Pomodoro",
                                                  "skipPhase/Skip Pomodoro phase", "reset/Reset Pomodoro"}));
}

TEST(PomodoroModel, TheConfigurationsJSONFormNeedsAllSixFields) {
    const auto json = encode(PomodoroConfig{50, 10, 30, 2, false, true});
    EXPECT_EQ(json.dump(), R"({"autoAdvance":false,"focusMinutes":50,"keepAwakeDuringFocus":true,)"
                           R"("longBreakMinutes":30,"sessionsBeforeLongBreak":2,"shortBreakMinutes":10})");
    EXPECT_EQ(decodePomodoroConfig(json), (PomodoroConfig{50, 10, 30, 2, false, true}));
    for (const char* key : {"focusMinutes", "shortBreakMinutes", "longBreakMinutes", "sessionsBeforeLongBreak",
                            "autoAdvance", "keepAwakeDuringFocus"}) {
        auto missing = json;
        missing.erase(key);
        const auto decoded = decodePomodoroConfig(missing);
        ASSERT_FALSE(decoded) << key;
        EXPECT_EQ(decoded.error().description(), std::string("The required key \"") + key + "\" is missing.");
    }
    auto wrong = json;
    wrong["autoAdvance"] = 1;
    EXPECT_FALSE(decodePomodoroConfig(wrong));
}

TEST(PomodoroModel, DurationsCountAtLeastOneMinute) {
    const auto config = PomodoroConfig{0, -4, 15, 4, true, true};
    EXPECT_EQ(config.duration(PomodoroPhase::focus), 60.0);
    EXPECT_EQ(config.duration(PomodoroPhase::shortBreak), 60.0);
    EXPECT_EQ(config.duration(PomodoroPhase::longBreak), 900.0);
}

TEST(PomodoroModel, TheCycleCountsFocusAndMakesEveryNthBreakLong) {
    struct Case {
        PomodoroPhase after;
        std::int64_t count;
        std::int64_t period;
        PomodoroCycle::Transition next;
    };
    using enum PomodoroPhase;
    const std::vector<Case> cases{
        {focus, 0, 4, {shortBreak, 1}}, {focus, 2, 4, {shortBreak, 3}}, {focus, 3, 4, {longBreak, 4}},
        {focus, 7, 4, {longBreak, 8}},  {shortBreak, 3, 4, {focus, 3}}, {longBreak, 4, 4, {focus, 4}},
        {focus, 0, 1, {longBreak, 1}},  {focus, 5, 0, {longBreak, 6}},  {focus, 2, -2, {longBreak, 3}},
    };
    for (const auto& [after, count, period, next] : cases)
        EXPECT_EQ(PomodoroCycle::next(after, count, with([&](auto& c) { c.sessionsBeforeLongBreak = period; })), next)
            << rawValue(after) << " " << count << " " << period;
}

TEST(PomodoroModel, FormatRoundsToWholeSecondsAndNeverWrapsMinutes) {
    const std::vector<std::pair<double, std::string>> cases{
        {1500, "25:00"}, {7200, "120:00"}, {59.5, "1:00"},   {0.4, "0:00"},
        {-3, "0:00"},    {750.4, "12:30"}, {7507, "125:07"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(PomodoroController::format(seconds), text) << seconds;
}

class PomodoroTest : public ::testing::Test {
protected:
    void SetUp() override {
        timer_.onPhaseEnded = [this](PomodoroPhase ended, PomodoroPhase next) {
            events_.push_back("ended " + rawValue(ended) + " → " + rawValue(next) + " (" +
                              (timer_.isRunning() ? "running" : "stopped") + ")");
        };
        timer_.onRunStateChanged = [this](PomodoroPhase phase, bool running) {
            EXPECT_EQ(timer_.phase(), phase);
            EXPECT_EQ(timer_.isRunning(), running);
            events_.push_back(rawValue(phase) + (running ? " runs" : " stops"));
        };
    }
    std::vector<std::string> takeEvents() { return std::exchange(events_, {}); }

    platform::ManualMainLoop loop_;
    platform::testing::CapturedLog log_;
    PomodoroController timer_{standard};
    std::vector<std::string> events_;
};

TEST_F(PomodoroTest, ItStartsReadyAtAFullFocus) {
    EXPECT_EQ(timer_.phase(), PomodoroPhase::focus);
    EXPECT_FALSE(timer_.isRunning());
    EXPECT_EQ(timer_.remaining(), 1500.0);
    EXPECT_EQ(timer_.displayString(), "25:00");
    EXPECT_EQ(timer_.progress(), 0.0);
    EXPECT_EQ(timer_.completedFocusSessions(), 0);
    loop_.advance(1h);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(PomodoroTest, CallbacksFollowTheirRules) {
    struct Case {
        const char* name;
        std::function<void(PomodoroController&)> before;
        std::function<void(PomodoroController&)> act;
        std::vector<std::string> events;
    };
    const auto running = [](PomodoroController& t) { t.start(); };
    const auto paused = [](PomodoroController& t) {
        t.start();
        t.pause();
    };
    const auto nothing = [](PomodoroController&) {};
    const std::vector<Case> cases{
        {"start while ready", nothing, [](auto& t) { t.start(); }, {"focus runs"}},
        {"start while running", running, [](auto& t) { t.start(); }, {}},
        {"pause while running", running, [](auto& t) { t.pause(); }, {"focus stops"}},
        {"pause while paused", paused, [](auto& t) { t.pause(); }, {}},
        {"toggle twice",
         nothing,
         [](auto& t) {
             t.toggle();
             t.toggle();
         },
         {"focus runs", "focus stops"}},
        {"stop while running", running, [](auto& t) { t.stop(); }, {"focus stops"}},
        {"stop while paused", paused, [](auto& t) { t.stop(); }, {}},
        {"reset while running a break",
         [](auto& t) {
             t.skip();
             t.start();
         },
         [](auto& t) { t.reset(); },
         {"focus stops"}},
        {"skip while running", running, [](auto& t) { t.skip(); }, {}},
        {"start a focus while a break runs",
         [](auto& t) {
             t.skip();
             t.start();
         },
         [](auto& t) { t.startFocus(5); },
         {"focus runs"}},
        {"open-ended while running", running, [](auto& t) { t.startIndefiniteFocus(); }, {"focus runs"}},
    };
    for (const auto& [name, before, act, events] : cases) {
        before(timer_);
        takeEvents();
        act(timer_);
        EXPECT_EQ(takeEvents(), events) << name;
        timer_.reset();
        timer_.setConfig(standard);
        takeEvents();
    }
}

TEST_F(PomodoroTest, APhaseThatRunsOutEndsBeforeTheNextStartsOnItsOwn) {
    timer_.start();
    takeEvents();
    loop_.advance(25min);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"ended focus → shortBreak (stopped)", "shortBreak runs"}));
    EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak);
    EXPECT_TRUE(timer_.isRunning());
    EXPECT_EQ(timer_.remaining(), 300.0);
    EXPECT_EQ(timer_.completedFocusSessions(), 1);
    EXPECT_TRUE(log_.contains("core", "Pomodoro started: Short Break"));

    timer_.setConfig(with([](auto& c) { c.autoAdvance = false; }));
    loop_.advance(5min);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"ended shortBreak → focus (stopped)"}));
    EXPECT_FALSE(timer_.isRunning());
    EXPECT_EQ(timer_.phase(), PomodoroPhase::focus);
    EXPECT_EQ(timer_.remaining(), 1500.0);
    EXPECT_EQ(timer_.completedFocusSessions(), 1) << "a break leaves the count";
}

TEST_F(PomodoroTest, TheFourthFocusLeadsToALongBreakAndASkippedFocusIsNotCounted) {
    for (int focus = 1; focus <= 3; ++focus) {
        timer_.start();
        loop_.advance(25min);
        EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak) << focus;
        timer_.skip();
    }
    EXPECT_EQ(timer_.completedFocusSessions(), 3);
    timer_.skip();  // the fourth focus, skipped
    EXPECT_EQ(timer_.phase(), PomodoroPhase::longBreak);
    EXPECT_EQ(timer_.completedFocusSessions(), 3);
    EXPECT_FALSE(timer_.isRunning());
    EXPECT_EQ(timer_.remaining(), 900.0);
    timer_.skip();
    timer_.start();
    loop_.advance(25min);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::longBreak);
    EXPECT_EQ(timer_.completedFocusSessions(), 4);
}

TEST_F(PomodoroTest, ALateTickEndsOnePhaseAndTheNextRunsItsFullLength) {
    timer_.start();
    loop_.advance(10min);
    loop_.clock().setNow(loop_.clock().now() + 2h);  // asleep through the end
    loop_.advance(500ms);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak);
    EXPECT_EQ(timer_.completedFocusSessions(), 1);
    EXPECT_EQ(timer_.remaining(), 300.0);
    loop_.advance(299s);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak);
    loop_.advance(1s);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::focus);
}

TEST_F(PomodoroTest, APausedCountdownKeepsItsTimeAndEndsOnTimeAfterTheResume) {
    timer_.start();
    loop_.advance(std::chrono::milliseconds(749'600));
    timer_.pause();
    EXPECT_NEAR(timer_.remaining(), 750.4, 1e-6);
    EXPECT_EQ(timer_.displayString(), "12:30");
    EXPECT_NEAR(timer_.progress(), 1 - 750.4 / 1500, 1e-9);
    loop_.advance(1h);
    timer_.start();
    loop_.advance(750s);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::focus);
    loop_.advance(500ms);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak);
}

TEST_F(PomodoroTest, AConfigChangeSetsAStoppedPhaseToItsNewLengthAndLeavesARunningOneAlone) {
    struct Case {
        const char* name;
        PomodoroConfig config;
        double remaining;
    };
    const std::vector<Case> cases{
        {"a longer focus", with([](auto& c) { c.focusMinutes = 30; }), 1800},
        {"a shorter break", with([](auto& c) { c.shortBreakMinutes = 3; }), 1500},
        {"no automatic advance", with([](auto& c) { c.autoAdvance = false; }), 1500},
        {"an equal configuration", standard, 600},
    };
    for (const auto& [name, config, remaining] : cases) {
        timer_.reset();
        timer_.start();
        loop_.advance(15min);
        timer_.pause();
        ASSERT_EQ(timer_.remaining(), 600.0);
        int changes = 0;
        platform::ScopedConnection watch = timer_.changed.connect([&] { ++changes; });
        timer_.setConfig(config);
        EXPECT_EQ(timer_.remaining(), remaining) << name;
        EXPECT_EQ(changes, config == standard ? 0 : 1) << name;
        timer_.setConfig(standard);
    }

    timer_.reset();
    timer_.start();
    loop_.advance(5min);
    timer_.setConfig(with([](auto& c) { c.focusMinutes = 40; }));
    EXPECT_EQ(timer_.remaining(), 1200.0) << "the running focus keeps its deadline";
    EXPECT_DOUBLE_EQ(timer_.progress(), 1 - 1200.0 / 2400);
    loop_.advance(20min);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak);
}

TEST_F(PomodoroTest, StartingAFocusOfAChosenLengthMakesItTheFocusLength) {
    timer_.skip();
    timer_.start();
    timer_.startFocus(5);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::focus);
    EXPECT_TRUE(timer_.isRunning());
    EXPECT_EQ(timer_.remaining(), 300.0);
    EXPECT_EQ(timer_.config().focusMinutes, 5);
    loop_.advance(5min);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak);
    EXPECT_EQ(timer_.completedFocusSessions(), 1);

    timer_.stop();
    EXPECT_EQ(timer_.remaining(), 300.0);
    EXPECT_EQ(timer_.completedFocusSessions(), 1) << "stop keeps the count";
    timer_.reset();
    EXPECT_EQ(timer_.completedFocusSessions(), 0);
}

TEST_F(PomodoroTest, AnOpenEndedFocusCountsUpAndResumesFromItsCount) {
    timer_.startIndefiniteFocus();
    EXPECT_TRUE(timer_.isIndefinite());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"focus runs"}));
    loop_.advance(2h + 5min + 7s);
    EXPECT_EQ(timer_.displayString(), "125:07");
    EXPECT_EQ(timer_.progress(), 0.0);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::focus);

    timer_.pause();
    loop_.advance(1h);
    EXPECT_EQ(timer_.displayString(), "125:07");
    timer_.start();
    loop_.advance(3s);
    EXPECT_EQ(timer_.displayString(), "125:10") << "the count goes on from where it paused";
    EXPECT_EQ(timer_.completedFocusSessions(), 0);
}

TEST_F(PomodoroTest, TheFocusAfterSkippingAnOpenEndedOneEnds) {
    timer_.startIndefiniteFocus();
    loop_.advance(10min);
    timer_.skip();
    EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak);
    EXPECT_FALSE(timer_.isIndefinite());
    EXPECT_EQ(timer_.elapsed(), 0.0);
    EXPECT_EQ(timer_.displayString(), "5:00");
    timer_.start();
    loop_.advance(5min);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::focus);
    loop_.advance(25min);
    EXPECT_EQ(timer_.phase(), PomodoroPhase::shortBreak) << "the focus counted down and ended";
    EXPECT_EQ(timer_.completedFocusSessions(), 1);
}

TEST_F(PomodoroTest, ChangedIsEmittedOnlyWhenAValueChanges) {
    int changes = 0;
    platform::ScopedConnection watch = timer_.changed.connect([&] { ++changes; });
    timer_.pause();
    timer_.stop();
    timer_.setConfig(standard);
    EXPECT_EQ(changes, 0);
    timer_.start();
    EXPECT_EQ(changes, 1);
    loop_.advance(500ms);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace pellory
