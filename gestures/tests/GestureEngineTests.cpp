#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreKit/input/EventTap.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/multitouch/SimMultitouch.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "gestures/GestureEngine.h"
#include "gestures/MultitouchSource.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;
using namespace pellory::gesturetest;
using pellory::platform::ContactFrame;
using pellory::platform::SimMultitouch;

namespace {

const GestureSpec swipeRight = spec(3, GestureKind::swipe, GestureDirection::right);
const GestureSpec swipeLeft = spec(3, GestureKind::swipe, GestureDirection::left);

template <class T>
class Recorder {
public:
    void add(const T& value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        threads_.push_back(platform::currentThreadLabel());
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<std::string> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
    std::vector<std::string> threads_;
};

class GestureEngineTest : public ::testing::Test {
protected:
    GestureEngineTest() {
        platform::installMultitouch(sim_);
        engine_->setOnTrigger([this](const Mapping& mapping) { triggers_.add(mapping); });
        engine_->setOnRecognize([this](const GestureSpec& gesture) { recognised_.add(gesture); });
    }
    ~GestureEngineTest() override {
        engine_->stop();
        engine_->waitForTriggers();
        platform::installMultitouch(previousMultitouch_);
    }

    void play(const TouchScript& script) {
        sim_->play(script);
        sim_->waitUntilIdle();
    }
    void liftFrame(double timestamp) {
        sim_->deliver(1, ContactFrame{timestamp, {}});
        sim_->waitUntilIdle();
    }

    // The bindings that reached onTrigger, once the queue has run them.
    std::vector<Mapping> fired() {
        engine_->waitForTriggers();
        return triggers_.values();
    }

    std::vector<std::string> notes() {
        diagnostics_.flush();
        std::vector<std::string> found;
        const std::string contents = diagnostics_.contents();
        const std::string marker = " [gesture] ";
        std::size_t start = 0;
        while (start < contents.size()) {
            auto end = contents.find('\n', start);
            if (end == std::string::npos) end = contents.size();
            const auto line = contents.substr(start, end - start);
            if (auto at = line.find(marker); at != std::string::npos) found.push_back(line.substr(at + marker.size()));
            start = end + 1;
        }
        return found;
    }
    // The suppression tap is made on its own thread: these return once it has answered.
    std::expected<void, MultitouchError> start() {
        auto started = engine_->start();
        EventTap::waitForStarts();
        return started;
    }
    std::expected<void, MultitouchError> restart() {
        auto started = engine_->restart();
        EventTap::waitForStarts();
        return started;
    }

    // Session notes only, without the "watching" note of update().
    std::vector<std::string> sessionNotes() {
        std::vector<std::string> found;
        for (auto& note : notes())
            if (note.starts_with("session ")) found.push_back(note);
        return found;
    }

    // Whether a system gesture event typed now gets through the taps.
    bool gestureEventPasses(platform::EventType type = 29) {
        auto& events = platform_.events();
        events.clearDelivered();
        platform::Event event;
        event.type = type;
        events.type(event);
        events.waitUntilIdle();
        return events.delivered().size() == 1;
    }

    std::size_t logLines(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& record : log_.records())
            if (record.category == "gesture" && record.message.find(text) != std::string::npos) ++count;
        return count;
    }

    platform::ManualMainLoop main_;
    platform::testing::SimPlatform platform_;
    platform::testing::TemporaryHome home_;
    platform::testing::CapturedLog log_;
    DiagnosticLog diagnostics_{home_.path() / "diagnostics"};
    std::shared_ptr<platform::Multitouch> previousMultitouch_ = platform::installedBackends().multitouch;
    std::shared_ptr<SimMultitouch> sim_ = std::make_shared<SimMultitouch>();
    std::shared_ptr<GestureEngine> engine_ = std::make_shared<GestureEngine>(nullptr, diagnostics_);
    Recorder<Mapping> triggers_;
    Recorder<GestureSpec> recognised_;
};

}  // namespace

// The program names the main queue: the binding reaches it without a queue between.
TEST_F(GestureEngineTest, ANamedTriggerQueueRunsTheHandlerAndAnEmptyOneGivesTheEnginesQueueBack) {
    const auto binding = gestureMapping(swipeRight, "Next space");
    engine_->setTriggerQueue([](std::function<void()> block) { platform::mainQueue().async(std::move(block)); });
    engine_->update({binding});
    ASSERT_TRUE(start());

    play(swipe(3, 0.1, 0, 0.1));
    EXPECT_TRUE(fired().empty()) << "it waits for the main queue";
    main_.runUntilIdle();
    EXPECT_EQ(fired(), std::vector<Mapping>{binding});
    EXPECT_EQ(triggers_.threads(), std::vector<std::string>{platform::currentThreadLabel()});

    engine_->setTriggerQueue(nullptr);
    play(swipe(3, 0.1, 0, 0.1));
    EXPECT_EQ(fired(), (std::vector<Mapping>{binding, binding}));
    EXPECT_EQ(triggers_.threads().back(), "com.veskor.pellory.gestures.triggers");
}

TEST_F(GestureEngineTest, ABoundSwipeRunsItsBindingOnTheEnginesTriggerQueueAndIsNoted) {
    const auto binding = gestureMapping(swipeRight, "Next space");
    engine_->update({binding});
    ASSERT_TRUE(start());
    EXPECT_TRUE(engine_->isRunning());

    play(swipe(3, 0.1, 0, 0.1));

    const auto ran = fired();
    ASSERT_EQ(ran, std::vector<Mapping>{binding});
    EXPECT_EQ(triggers_.threads(), std::vector<std::string>{"com.veskor.pellory.gestures.triggers"});
    EXPECT_EQ(recognised_.values(), std::vector<GestureSpec>{swipeRight});
    EXPECT_EQ(recognised_.threads(), std::vector<std::string>{SimMultitouch::threadLabel});
    EXPECT_EQ(logLines("Gesture fired 'Next space'"), 1u);
    EXPECT_EQ(sessionNotes(),
              std::vector<std::string>{"session counts=3x16 peak=3 dx=+0.100 dy=+0.000 dist=0.100 dur=0.150s vel=0.67 "
                                       "-> 3-finger swipe right -> ran 'Next space' (Toggle Keep Awake)"});
}

TEST_F(GestureEngineTest, TheFirstEnabledBindingOfAGestureWinsAndTheRestAreShadowed) {
    const auto disabled = gestureMapping(swipeLeft, "Off", ActionSpec::showNotepad(), false);
    const auto first = gestureMapping(swipeLeft, "First");
    const auto second = gestureMapping(swipeLeft, "Second");
    auto scoped = gestureMapping(swipeRight, "Scoped");
    scoped.scope = GestureScope::app("com.example.editor", "Editor");
    const std::vector<Mapping> bindings{disabled, first, second, scoped};
    engine_->update(bindings);
    engine_->update(bindings);
    EXPECT_EQ(logLines("Gesture mapping 'Second' is shadowed by an earlier one"), 2u);
    EXPECT_EQ(logLines("Watching 2 gestures"), 2u);

    ASSERT_TRUE(start());
    play(swipe(3, -0.1, 0));
    auto later = swipe(3, 0.1, 0);
    for (auto& frame : later.frames()) {
        frame.timestamp += 0.5;
        sim_->deliver(1, frame);
    }
    sim_->waitUntilIdle();
    EXPECT_EQ(fired(), (std::vector<Mapping>{first, scoped})) << "scopes are not consulted";
}

TEST(GestureTableBuilding, KeepsOneEnabledBindingPerGesture) {
    const auto tap = gestureMapping(spec(4, GestureKind::tap));
    const auto left = gestureMapping(swipeLeft);
    const auto leftAgain = gestureMapping(swipeLeft, "again");
    const auto keyboard =
        Mapping{platform::UUID::random(), "", Trigger(HotkeySpec{}), ActionSpec::toggleAwake(), true, std::nullopt};
    const GestureTable table({left, keyboard, tap, leftAgain, gestureMapping(swipeRight, "", {}, false)});
    EXPECT_EQ(table.count(), 2u);
    EXPECT_FALSE(table.isEmpty());
    EXPECT_EQ(table.shadowed, std::vector<Mapping>{leftAgain});
    EXPECT_EQ(table.boundFingerCounts(), (std::set<std::int64_t>{3, 4}));
    ASSERT_NE(table.match(swipeLeft), nullptr);
    EXPECT_EQ(*table.match(swipeLeft), left);
    EXPECT_EQ(table.match(swipeRight), nullptr);
    EXPECT_EQ(table.match(spec(4, GestureKind::tap, GestureDirection::up)), nullptr) << "the direction is part of it";

    EXPECT_TRUE(GestureTable(std::vector<Mapping>{}).isEmpty());
    EXPECT_EQ(GestureTable(std::vector<Mapping>{}).match(swipeLeft), nullptr);
    EXPECT_EQ(table, GestureTable({left, tap, leftAgain}));
    EXPECT_NE(table, GestureTable({left, tap}));
}

TEST_F(GestureEngineTest, UpdateNotesEveryEnabledGestureBindingAndHidesURLDetails) {
    engine_->update({});
    const auto open = gestureMapping(
        swipeLeft, "", ActionSpec::openURL(*platform::URL::parse("https://user:secret@example.com/path?token=1")));
    engine_->update({open, gestureMapping(swipeLeft, "dup", ActionSpec::showNotepad()),
                     gestureMapping(swipeRight, "", ActionSpec::showNotepad(), false)});
    const auto found = notes();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "watching 0: none");
    EXPECT_EQ(found[1],
              "watching 1: 3-finger swipe left -> Open https://example.com/path; "
              "3-finger swipe left -> Show notepad");
    EXPECT_EQ(logLines("Gesture mapping 'dup' is shadowed"), 1u);
    for (const auto& record : log_.records()) EXPECT_EQ(record.message.find("secret"), std::string::npos);
}

TEST_F(GestureEngineTest, ASuspendedEngineRecognisesMatchesAndSuppressesButRunsNothing) {
    engine_->update({gestureMapping(swipeRight, "Next")});
    ASSERT_TRUE(start());
    engine_->setSuspended(true);
    engine_->setSuspended(true);
    EXPECT_TRUE(engine_->isSuspended());

    play(swipe(3, 0.1, 0).withoutLiftFrame());
    EXPECT_FALSE(gestureEventPasses()) << "the system's gesture events are swallowed while the fingers are down";
    liftFrame(0.5);
    EXPECT_TRUE(gestureEventPasses());

    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(recognised_.values(), std::vector<GestureSpec>{swipeRight});
    EXPECT_EQ(logLines("Gesture fired"), 0u);
    const auto sessions = sessionNotes();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(
        sessions[0].ends_with("-> 3-finger swipe right -> matched 'Next' (Toggle Keep Awake), not run — "
                              "the gesture editor is open"))
        << sessions[0];

    engine_->setSuspended(false);
    const auto all = notes();
    EXPECT_EQ(std::count(all.begin(), all.end(), "the gesture editor is open — still watching, not running"), 1);
    EXPECT_EQ(all.back(), "running gestures again");
}

TEST_F(GestureEngineTest, SuppressionLastsFromTheMatchUntilTheFingersLift) {
    engine_->update({gestureMapping(swipeRight)});
    ASSERT_TRUE(start());
    ASSERT_EQ(platform_.events().tapCount(), 1u);
    EXPECT_EQ(platform_.events().taps()[0].eventMask(), 0x1E01C0000u);
    EXPECT_TRUE(gestureEventPasses());

    // An unbound gesture suppresses nothing.
    play(swipe(3, -0.1, 0).withoutLiftFrame());
    EXPECT_TRUE(gestureEventPasses());
    liftFrame(0.5);

    TouchScript bound;
    bound.hand(3, {{1, 0.5, 0.5}, {1.05, 0.5, 0.5}, {1.15, 0.6, 0.5}}).withoutLiftFrame();
    play(bound);
    for (auto type : GestureEngine::suppressedEventTypes) EXPECT_FALSE(gestureEventPasses(type)) << type;
    EXPECT_TRUE(gestureEventPasses(platform::EventTypes::scrollWheel)) << "only gesture events are swallowed";
    liftFrame(1.2);
    EXPECT_TRUE(gestureEventPasses());
}

TEST_F(GestureEngineTest, SuppressionEndsAfterTheStaleGapWhenNoEmptyFrameComes) {
    engine_->update({gestureMapping(swipeRight)});
    ASSERT_TRUE(start());
    play(swipe(3, 0.1, 0).withoutLiftFrame());
    main_.advance(platform::seconds(0.5));
    EXPECT_FALSE(gestureEventPasses());
    main_.advance(platform::seconds(0.6));
    EXPECT_TRUE(gestureEventPasses()) << "no frame for longer than the stale-frame gap ends the sequence";

    // A stale frame does the same without waiting for the clock.
    TouchScript again;
    again.hand(3, {{5, 0.5, 0.5}, {5.05, 0.5, 0.5}, {5.15, 0.6, 0.5}}).withoutLiftFrame();
    play(again);
    EXPECT_FALSE(gestureEventPasses());
    TouchScript resting;
    resting.hand(3, {{7, 0.2, 0.2}, {7.02, 0.2, 0.2}}).withoutLiftFrame();
    play(resting);
    EXPECT_TRUE(gestureEventPasses());
    EXPECT_EQ(fired().size(), 2u);
    EXPECT_EQ(sessionNotes().size(), 2u) << "each sequence cut short by silence is noted when the next begins";
}

TEST_F(GestureEngineTest, ABoundTapFiresOnTheLiftAndSuppressesUntilTheNextEmptyFrame) {
    const auto tap = gestureMapping(spec(3, GestureKind::tap), "Tap");
    engine_->update({tap});
    ASSERT_TRUE(start());
    TouchScript touch;
    touch.hand(3, {{0, 0.5, 0.5}, {0.1, 0.5, 0.5}});
    play(touch);
    EXPECT_EQ(fired(), std::vector<Mapping>{tap});
    EXPECT_FALSE(gestureEventPasses());
    liftFrame(0.2);
    EXPECT_TRUE(gestureEventPasses());
    const auto sessions = sessionNotes();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].ends_with("-> 3-finger tap -> ran 'Tap' (Toggle Keep Awake)")) << sessions[0];
}

TEST_F(GestureEngineTest, UnboundGesturesAreReportedAndNotedButNothingFires) {
    ASSERT_TRUE(start());
    play(swipe(4, 0, 0.1));
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(recognised_.values(), std::vector<GestureSpec>{spec(4, GestureKind::swipe, GestureDirection::up)});
    const auto sessions = sessionNotes();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].ends_with("-> 4-finger swipe up -> no mapping bound")) << sessions[0];
}

TEST_F(GestureEngineTest, EachSequenceWithoutAGestureIsNotedWithItsReason) {
    const auto slowWithExtraFinger = [] {
        auto script = swipe(3, 0.1, 0, 1.0);
        script.finger(9, {{0.3, 0.1, 0.9}, {0.31, 0.1, 0.9}});
        return script;
    };
    const auto diagonal = [] {
        TouchScript script;
        for (int i = 0; i < 3; ++i) {
            const double at = 0.25 * (i + 1);
            script.finger(i + 1, {{0, at, at}, {0.05, at, at}, {0.15, at + 0.125, at + 0.125}});
        }
        return script;
    };
    const auto scrollThenThird = [] {
        TouchScript script;
        script.hand(2, {{0, 0.5, 0.5}, {0.5, 0.5, 0.5}});
        script.finger(3, {{0.3, 0.8, 0.5}, {0.5, 0.8, 0.5}});
        return script;
    };
    const auto fourThenThree = [] {
        TouchScript script;
        script.hand(3, {{0, 0.5, 0.5}, {0.05, 0.5, 0.5}, {0.3, 0.8, 0.5}});
        script.finger(4, {{0, 0.4, 0.4}, {0.02, 0.4, 0.4}});
        return script;
    };
    const auto restingWithWobble = [] {
        TouchScript script;
        script.hand(3, {{0, 0.5, 0.5}, {0.3, 0.5, 0.5}});
        script.finger(4, {{0.1, 0.4, 0.4}});
        return script;
    };
    const auto resting = [] {
        TouchScript script;
        script.hand(3, {{0, 0.5, 0.5}, {0.3, 0.5, 0.5}});
        return script;
    };
    const struct {
        TouchScript script;
        std::string reason;
    } cases[] = {
        {swipe(3, 0.05, 0), "too short — 0.050 of the pad"},
        {swipe(3, 0.1, 0, 1.0), "too slow — 0.10 of the pad per second"},
        {diagonal(), "too diagonal to call — 45° off the nearest axis, and 30° is the limit"},
        {slowWithExtraFinger(), "the hand went from 3 fingers to 4 mid-swipe"},
        {scrollThenThird(),
         "already reading a 2-finger scroll when the hand changed — lift off the pad and start the swipe again"},
        {fourThenThree(),
         "hand held 4 fingers, then dropped to 3 — fingers lifting are the end of a gesture, not the start of one"},
        {restingWithWobble(), "finger count changed 3->4->3 mid-gesture, which cancels"},
        {resting(), "moved 0.000, needs 0.080"},
    };
    ASSERT_TRUE(start());
    double offset = 0;
    for (const auto& c : cases) {
        for (auto frame : c.script.frames()) {
            frame.timestamp += offset;
            sim_->deliver(1, frame);
        }
        offset += 2;
    }
    sim_->waitUntilIdle();
    const auto sessions = sessionNotes();
    ASSERT_EQ(sessions.size(), std::size(cases));
    for (std::size_t i = 0; i < sessions.size(); ++i)
        EXPECT_TRUE(sessions[i].ends_with("-> nothing recognised - " + cases[i].reason)) << sessions[i];
    EXPECT_TRUE(recognised_.values().empty());
}

TEST_F(GestureEngineTest, ScrollsLeaveNoNoteButAThirdFingerThatStaysDoes) {
    ASSERT_TRUE(start());
    TouchScript scroll;
    scroll.hand(2, {{0, 0.5, 0.5}, {0.3, 0.5, 0.2}});
    play(scroll);
    EXPECT_TRUE(sessionNotes().empty());

    TouchScript third;
    third.hand(2, {{1, 0.5, 0.5}, {1.01, 0.5, 0.5}, {1.3, 0.5, 0.5}});
    third.finger(3, {{1.02, 0.6, 0.5}, {1.3, 0.6, 0.5}});
    play(third);
    const auto sessions = sessionNotes();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].starts_with("session counts=2x2,3x29 peak=3 ")) << sessions[0];
}

TEST_F(GestureEngineTest, OnlyTheFirstTwelveFingerCountsOfASequenceAreRecorded) {
    ASSERT_TRUE(start());
    TouchScript script;
    script.hand(3, {{0, 0.5, 0.5}, {0.3, 0.5, 0.5}});
    for (int i = 0; i < 8; ++i) script.finger(4, {{0.02 + 0.04 * i, 0.3, 0.3}, {0.03 + 0.04 * i, 0.3, 0.3}});
    play(script);
    const auto sessions = sessionNotes();
    ASSERT_EQ(sessions.size(), 1u);
    // A fourth finger comes and goes eight times: sixteen changes, of which twelve are kept;
    // the last kept entry goes on counting the frames of its count.
    const auto begin = sessions[0].find("counts=") + 7;
    const auto counts = sessions[0].substr(begin, sessions[0].find(' ', begin) - begin);
    EXPECT_TRUE(counts.starts_with("3x2,4x2,3x2,4x2,3x2,4x2,3x2,4x2,3x2,4x2,3x2,4x")) << counts;
    EXPECT_EQ(std::count(counts.begin(), counts.end(), ','), 11) << counts;
}

TEST_F(GestureEngineTest, ABindingWithoutANameIsCalledByItsAction) {
    engine_->update({gestureMapping(swipeRight, "", ActionSpec::showNotepad())});
    ASSERT_TRUE(start());
    play(swipe(3, 0.1, 0));
    EXPECT_EQ(fired().size(), 1u);
    EXPECT_EQ(logLines("Gesture fired 'Show notepad'"), 1u);
    ASSERT_EQ(sessionNotes().size(), 1u);
    EXPECT_TRUE(sessionNotes()[0].ends_with("-> ran 'Show notepad' (Show notepad)"));
}

TEST_F(GestureEngineTest, AStopMidSequenceStartsTheRecogniserOverAndTheSequenceIsNotedLater) {
    engine_->update({gestureMapping(swipeRight)});
    ASSERT_TRUE(start());
    TouchScript first;
    first.hand(3, {{0, 0.5, 0.5}, {0.1, 0.5, 0.5}}).withoutLiftFrame();
    play(first);
    engine_->stop();
    EXPECT_FALSE(engine_->isRunning());
    EXPECT_EQ(platform_.events().tapCount(), 0u);

    ASSERT_TRUE(restart());
    // The hand moves on after the restart: measured from a fresh start it is no swipe yet.
    TouchScript moved;
    moved.hand(3, {{0.2, 0.6, 0.5}, {0.23, 0.6, 0.5}}).withoutLiftFrame();
    play(moved);
    EXPECT_TRUE(fired().empty());
    liftFrame(0.3);
    const auto sessions = sessionNotes();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_NE(sessions[0].find("-> nothing recognised - "), std::string::npos) << sessions[0];
}

TEST_F(GestureEngineTest, WithoutTheSuppressionTapGesturesStillFire) {
    platform_.events().setPermissionGranted(false);
    engine_->update({gestureMapping(swipeRight)});
    ASSERT_TRUE(start());
    EXPECT_EQ(platform_.events().tapCount(), 0u);
    EXPECT_EQ(logLines("Gesture suppression unavailable ("), 1u);
    EXPECT_EQ(logLines("); system gestures may also fire"), 1u);
    play(swipe(3, 0.1, 0));
    EXPECT_EQ(fired().size(), 1u);
}

TEST_F(GestureEngineTest, AStartErrorOfTheSourceReachesTheCallerAndNoTapStarts) {
    sim_->setDeviceList(std::vector<std::optional<std::int32_t>>{});
    EXPECT_EQ(start(), std::unexpected(MultitouchError::noDevices()));
    EXPECT_FALSE(engine_->isRunning());
    EXPECT_EQ(platform_.events().tapCount(), 0u);

    sim_->setDeviceList(std::vector<std::optional<std::int32_t>>{1});
    EXPECT_TRUE(start()) << "the caller may try again later";
    EXPECT_EQ(platform_.events().tapCount(), 1u);
    EXPECT_TRUE(start()) << "starting a running engine changes nothing";
    EXPECT_EQ(platform_.events().tapCount(), 1u);
}

TEST_F(GestureEngineTest, FramesReachOnFrameAndConfigurationAppliesToTheNextFrame) {
    Recorder<double> frames;
    engine_->setOnFrame([&](const TouchFrame& frame) { frames.add(frame.timestamp); });
    GestureConfig config;
    config.minimumFingers = 2;
    engine_->setConfig(config);
    EXPECT_EQ(engine_->config(), config);
    engine_->update({gestureMapping(spec(2, GestureKind::swipe, GestureDirection::right))});
    ASSERT_TRUE(start());
    play(swipe(2, 0.1, 0));
    EXPECT_EQ(frames.values().size(), swipe(2, 0.1, 0).frames().size());
    EXPECT_EQ(fired().size(), 1u);
    engine_->setOnFrame(nullptr);
    EXPECT_FALSE(engine_->onFrame());
}

TEST(GestureEngineOwnership, AnEngineMustBeSharedToStart) {
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics(home.path());
    GestureEngine engine(std::make_shared<MultitouchSource>(), diagnostics);
    EXPECT_THROW((void)engine.start(), std::logic_error);
}
