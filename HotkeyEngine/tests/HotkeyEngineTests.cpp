#include <gtest/gtest.h>

#include <atomic>

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "CoreKit/input/SyntheticEvents.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;
using namespace pellory::platform;
using pellory::platform::testing::ManualWork;

namespace {

constexpr std::uint16_t keyK = 40;
constexpr std::uint16_t keyJ = 38;
constexpr std::uint16_t keyA = 0;
constexpr std::uint16_t keyC = 8;
const Modifiers controlOption{Modifiers::control, Modifiers::option};
constexpr std::uint64_t controlOptionFlags = ModifierFlags::control | ModifierFlags::option;

Event key(EventType type, std::uint16_t code, std::uint64_t flags) {
    Event event;
    event.type = type;
    event.keyCode = code;
    event.flags = flags;
    return event;
}

Event keyDown(std::uint16_t code, std::uint64_t flags = 0) { return key(EventTypes::keyDown, code, flags); }

// What the engine's tap declared it may swallow.
std::vector<Swallowable::KeyCombination> declared(SimEventSystem& events) {
    const auto taps = events.taps();
    if (taps.size() != 1) return {};
    return taps.front().swallowable().keyDowns;
}

Mapping shortcut(std::string name, std::uint16_t code, Modifiers modifiers, bool enabled = true,
                 ActionSpec action = ActionSpec::window(WindowCommand::leftHalf)) {
    return Mapping{UUID::random(),    std::move(name), Trigger(HotkeySpec{code, modifiers}),
                   std::move(action), enabled,         std::nullopt};
}

struct LogLine {
    LogLevel level;
    std::string message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

void PrintTo(const LogLine& line, std::ostream* out) { *out << logLevelName(line.level) << ": " << line.message; }

class HotkeyEngineTest : public ::testing::Test {
protected:
    static constexpr const char* triggerQueue = "com.veskor.pellory.hotkeys.triggers";

    void SetUp() override {
        engine.setOnTrigger([this](const Mapping& mapping) {
            std::lock_guard guard(mutex_);
            fired_.push_back(mapping.name);
            triggerThreads_.push_back(currentThreadLabel());
        });
    }

    // Types into the stream and waits until any binding it fired has reached the trigger handler.
    void type(const Event& event) {
        sim.events().type(event);
        settle();
    }
    void settle() {
        sim.events().waitUntilIdle();
        engine.waitForTriggers();
    }

    std::vector<std::string> fired() {
        std::lock_guard guard(mutex_);
        return fired_;
    }
    std::vector<std::string> triggerThreads() {
        std::lock_guard guard(mutex_);
        return triggerThreads_;
    }
    std::vector<LogLine> hotkeyLines() const {
        std::vector<LogLine> lines;
        for (const auto& record : log.records())
            if (record.category == "hotkey") lines.push_back({record.level, record.message});
        return lines;
    }
    std::string notes() {
        diagnostics.flush();
        return diagnostics.contents();
    }

    ManualMainLoop main;  // its clock keeps the tap's watchdog quiet
    platform::testing::SimPlatform sim;
    platform::testing::CapturedLog log;
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics{home.path() / "support"};
    HotkeyEngine engine{diagnostics};

private:
    std::mutex mutex_;
    std::vector<std::string> fired_;
    std::vector<std::string> triggerThreads_;
};

TEST_F(HotkeyEngineTest, SwallowsAMatchAndHandsItToTheTriggerQueue) {
    ASSERT_TRUE(engine.start().has_value());
    EXPECT_TRUE(engine.isRunning());
    ASSERT_EQ(sim.events().tapCount(), 1u);
    EXPECT_EQ(sim.events().taps().front().options(), TapOptions::defaultTap);
    EXPECT_EQ(sim.events().taps().front().eventMask(), 0x1400u);

    engine.update({shortcut("Tile left", keyK, controlOption)});
    log.clear();
    type(keyDown(keyK, controlOptionFlags));

    EXPECT_EQ(fired(), std::vector<std::string>{"Tile left"});
    EXPECT_EQ(triggerThreads(), std::vector<std::string>{triggerQueue});
    EXPECT_TRUE(sim.events().delivered().empty());
    EXPECT_EQ(hotkeyLines(), (std::vector<LogLine>{{LogLevel::debug, "key 40 modifiers=12 table=1 match=true"},
                                                   {LogLevel::info, "Fired 'Tile left'"}}));
    EXPECT_NE(notes().find(" [hotkey] Ctrl+Alt+K fired 'Tile left'\n"), std::string::npos) << notes();

    // The key-up is not tapped: the frontmost application still gets it.
    type(key(EventTypes::keyUp, keyK, controlOptionFlags));
    ASSERT_EQ(sim.events().delivered().size(), 1u);
    EXPECT_EQ(sim.events().delivered().front().type, EventTypes::keyUp);
    EXPECT_EQ(fired().size(), 1u);
}

// A recorder in the app's own windows must see a bound combination instead of it firing.
TEST_F(HotkeyEngineTest, PassingKeysLetsABoundCombinationThroughUntilItEnds) {
    ASSERT_TRUE(engine.start().has_value());
    engine.update({shortcut("Tile left", keyK, controlOption)});

    engine.setPassingKeys(true);
    EXPECT_TRUE(engine.isPassingKeys());
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_TRUE(fired().empty());
    ASSERT_EQ(sim.events().delivered().size(), 1u);
    EXPECT_EQ(sim.events().delivered().front().keyCode, keyK);
    // Where the compositor binds what is declared, nothing stays bound while a recorder listens,
    // whatever the bindings become meanwhile.
    EXPECT_TRUE(declared(sim.events()).empty());
    engine.update({shortcut("Tile left", keyK, controlOption), shortcut("Tile right", keyJ, controlOption)});
    EXPECT_TRUE(declared(sim.events()).empty());

    engine.setPassingKeys(false);
    EXPECT_EQ(declared(sim.events()).size(), 2u);
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), std::vector<std::string>{"Tile left"});
    EXPECT_EQ(sim.events().delivered().size(), 1u);
}

// The window manager holds Ctrl+Alt+K: the engine says so, and the press that went there fires
// nothing here; a combination nobody else holds still fires.
TEST_F(HotkeyEngineTest, ACombinationAnotherProgramHoldsIsReportedAndNeverFires) {
    platform::testing::CapturedLog log;
    std::atomic<int> told = 0;
    engine.setOnHeldElsewhereChanged([&told] { ++told; });
    engine.update({shortcut("Tile left", keyK, controlOption), shortcut("Other", keyJ, controlOption)});
    sim.events().holdElsewhere({.keyDowns = {{.keyCode = keyK, .flags = controlOptionFlags}}});
    EXPECT_TRUE(engine.heldElsewhere().empty()) << "a stopped engine holds nothing to lose";
    EXPECT_EQ(told, 0);

    ASSERT_TRUE(engine.start().has_value());
    EXPECT_EQ(engine.heldElsewhere(), (std::vector<HotkeySpec>{{keyK, controlOption}}));
    EXPECT_EQ(told, 1);
    // The log names the combination as the user writes it, not by its numbers.
    EXPECT_TRUE(log.contains("hotkey", "Ctrl+Alt+K is held by another program; its binding does not fire"));
    type(keyDown(keyK, controlOptionFlags));
    type(keyDown(keyJ, controlOptionFlags));
    EXPECT_EQ(fired(), std::vector<std::string>{"Other"});
    ASSERT_EQ(sim.events().delivered().size(), 1u) << "the held press went its way";
    EXPECT_EQ(sim.events().delivered().front().keyCode, keyK);

    sim.events().holdElsewhere({});
    EXPECT_TRUE(engine.heldElsewhere().empty());
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), (std::vector<std::string>{"Other", "Tile left"}));

    sim.events().holdElsewhere({.keyDowns = {{.keyCode = keyK, .flags = controlOptionFlags}}});
    engine.stop();
    EXPECT_TRUE(engine.heldElsewhere().empty());
    EXPECT_EQ(told, 4);
}

TEST_F(HotkeyEngineTest, ModifiersMustMatchExactly) {
    ASSERT_TRUE(engine.start().has_value());
    engine.update({shortcut("Tile left", keyK, controlOption)});

    const struct {
        std::uint64_t flags;
        bool fires;
    } cases[] = {
        {0, false},
        {ModifierFlags::control, false},
        {ModifierFlags::option, false},
        {controlOptionFlags | ModifierFlags::shift, false},
        {controlOptionFlags | ModifierFlags::command, false},
        {controlOptionFlags | ModifierFlags::function, false},
        {controlOptionFlags, true},
        // Caps lock and device-dependent bits are no modifiers of a shortcut.
        {controlOptionFlags | ModifierFlags::capsLock, true},
        {controlOptionFlags | 0x1 | 0x20, true},
    };
    for (const auto& c : cases) {
        const auto firedBefore = fired().size();
        const auto deliveredBefore = sim.events().delivered().size();
        type(keyDown(keyK, c.flags));
        EXPECT_EQ(fired().size() - firedBefore, c.fires ? 1u : 0u) << std::hex << c.flags;
        EXPECT_EQ(sim.events().delivered().size() - deliveredBefore, c.fires ? 0u : 1u) << std::hex << c.flags;
    }
}

// What the user types is never written to a log: only matched bindings are.
TEST_F(HotkeyEngineTest, KeysThatMatchNothingPassUnloggedButAreObserved) {
    std::vector<std::tuple<std::uint16_t, Modifiers, bool, std::string>> observed;
    engine.setObserveKeys([&](std::uint16_t code, Modifiers modifiers, bool matched) {
        observed.emplace_back(code, modifiers, matched, currentThreadLabel());
    });
    ASSERT_TRUE(engine.start().has_value());

    type(keyDown(keyA));  // empty table
    engine.update({shortcut("Tile left", keyK, controlOption)});
    log.clear();
    type(keyDown(keyJ, ModifierFlags::shift));
    type(keyDown(keyK));

    EXPECT_EQ(sim.events().delivered().size(), 3u);
    EXPECT_TRUE(fired().empty());
    EXPECT_TRUE(hotkeyLines().empty());
    EXPECT_EQ(notes().find("[hotkey]"), std::string::npos);
    const std::string tapThread = "com.veskor.pellory.eventtap.hotkeys";
    EXPECT_EQ(observed, (std::vector<std::tuple<std::uint16_t, Modifiers, bool, std::string>>{
                            {keyA, Modifiers(), false, tapThread},
                            {keyJ, Modifiers::shift, false, tapThread},
                            {keyK, Modifiers(), false, tapThread},
                        }));

    type(keyDown(keyK, controlOptionFlags));
    ASSERT_EQ(observed.size(), 4u);
    EXPECT_EQ(observed.back(), std::make_tuple(keyK, controlOption, true, tapThread));
}

// A keystroke this program sends, equal to another binding's shortcut, must not fire it.
TEST_F(HotkeyEngineTest, MarkedEventsPassBeforeAnythingElse) {
    int observed = 0;
    engine.setObserveKeys([&](std::uint16_t, Modifiers, bool) { ++observed; });
    ASSERT_TRUE(engine.start().has_value());
    engine.update({
        shortcut("Send copy", keyK, controlOption, true, ActionSpec::sendKeystroke({keyC, Modifiers::command})),
        shortcut("Copy bound", keyC, Modifiers::command),
    });
    log.clear();

    Event sent = keyDown(keyC, ModifierFlags::command);
    SyntheticEvents::mark(sent);
    sim.events().post(sent);
    settle();
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(observed, 0);
    EXPECT_EQ(sim.events().delivered(), std::vector<Event>{sent});
    EXPECT_TRUE(hotkeyLines().empty());

    // Any other value in the field is not ours.
    Event foreign = keyDown(keyC, ModifierFlags::command);
    foreign.sourceUserData = 1;
    type(foreign);
    EXPECT_EQ(fired(), std::vector<std::string>{"Copy bound"});
    EXPECT_EQ(observed, 1);
}

// KWin and the GNOME Shell report a key we typed as a press of the shortcut it makes with the
// modifiers the user still holds, and sway as its binding's press, all without our mark: Copy's
// Ctrl+C typed while Alt is held is no press of Ctrl+Alt+C, and Close window's Ctrl+W with the
// shortcut's Ctrl+Alt held does not fire Close window again.
TEST_F(HotkeyEngineTest, AKeyWeTypedComingBackUnmarkedFiresNothingOnce) {
    ASSERT_TRUE(engine.start().has_value());
    engine.update({shortcut("Center", keyC, controlOption), shortcut("Tile left", keyK, controlOption),
                   shortcut("K alone", keyK, Modifiers())});
    const auto typed = [](std::uint16_t code, std::uint64_t flags) { SyntheticEvents::notePosted(keyDown(code, flags)); };

    typed(keyC, ModifierFlags::control);
    type(keyDown(keyC, controlOptionFlags));
    EXPECT_TRUE(fired().empty());
    ASSERT_EQ(sim.events().delivered().size(), 1u) << "the echo goes on to the window";
    EXPECT_TRUE(log.contains("hotkey", "Ctrl+Alt+C is a keystroke Pellory typed; 'Center' does not fire"));
    // One typed press answers one echo: the user's next press is theirs.
    type(keyDown(keyC, controlOptionFlags));
    EXPECT_EQ(fired(), std::vector<std::string>{"Center"});

    // A press without the typed key's modifiers is no echo of it.
    typed(keyK, ModifierFlags::control);
    type(keyDown(keyK));
    EXPECT_EQ(fired(), (std::vector<std::string>{"Center", "K alone"}));
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), (std::vector<std::string>{"Center", "K alone"})) << "the echo came after all";

    // Past its lifetime a typed key waits for no echo.
    typed(keyK, ModifierFlags::control);
    main.advance(SyntheticEvents::echoLifetime + std::chrono::milliseconds(1));
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), (std::vector<std::string>{"Center", "K alone", "Tile left"}));

    // Come back marked (X11), it leaves no unmarked echo to wait for.
    typed(keyC, ModifierFlags::control);
    Event marked = keyDown(keyC, ModifierFlags::control);
    SyntheticEvents::mark(marked);
    type(marked);
    type(keyDown(keyC, controlOptionFlags));
    EXPECT_EQ(fired(), (std::vector<std::string>{"Center", "K alone", "Tile left", "Center"}));
}

TEST_F(HotkeyEngineTest, FlagsChangedEventsAlwaysPassUnobserved) {
    int observed = 0;
    engine.setObserveKeys([&](std::uint16_t, Modifiers, bool) { ++observed; });
    ASSERT_TRUE(engine.start().has_value());
    engine.update({shortcut("Tile left", keyK, controlOption)});

    type(key(EventTypes::flagsChanged, 59, ModifierFlags::control));
    type(key(EventTypes::flagsChanged, keyK, controlOptionFlags));

    EXPECT_EQ(sim.events().delivered().size(), 2u);
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(observed, 0);
}

TEST_F(HotkeyEngineTest, FirstEnabledBindingOfACombinationWinsAndLaterOnesAreLoggedAsShadowed) {
    ASSERT_TRUE(engine.start().has_value());
    auto first = shortcut("First", keyK, controlOption);
    const auto second = shortcut("Second", keyK, controlOption);
    const auto third = shortcut("Third", keyK, controlOption);
    const std::vector<LogLine> shadowLines{
        {LogLevel::info, "Watching 1 hotkeys"},
        {LogLevel::notice, "Mapping 'Second' is shadowed by an earlier one on the same trigger"},
        {LogLevel::notice, "Mapping 'Third' is shadowed by an earlier one on the same trigger"},
    };

    engine.update({first, second, third});
    EXPECT_EQ(hotkeyLines(), shadowLines);
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), std::vector<std::string>{"First"});

    log.clear();
    engine.update({first, second, third});  // logged again at every update
    EXPECT_EQ(hotkeyLines(), shadowLines);

    first.isEnabled = false;
    log.clear();
    engine.update({first, second, third});
    EXPECT_EQ(hotkeyLines(), (std::vector<LogLine>{shadowLines[0], shadowLines[2]}));
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(HotkeyEngineTest, DisabledAndGestureBindingsNeitherFireNorShadow) {
    ASSERT_TRUE(engine.start().has_value());
    const auto action = ActionSpec::window(WindowCommand::leftHalf);
    const auto gesture =
        Mapping{UUID::random(), "Swipe", Trigger(GestureSpec{3, GestureKind::swipe, GestureDirection::left}),
                action,         true,    std::nullopt};
    const auto drawn = Mapping{UUID::random(), "Stroke", Trigger(MouseGestureSpec{{GestureDirection::left}}),
                               action,         true,     std::nullopt};
    engine.update({shortcut("Off", keyK, controlOption, false), gesture, drawn, shortcut("On", keyK, controlOption),
                   shortcut("Also off", keyJ, controlOption, false)});
    EXPECT_EQ(hotkeyLines(), (std::vector<LogLine>{{LogLevel::info, "Watching 1 hotkeys"}}));
    EXPECT_EQ(declared(sim.events()),
              (std::vector<Swallowable::KeyCombination>{{.keyCode = keyK, .flags = controlOptionFlags}}));

    type(keyDown(keyK, controlOptionFlags));
    type(keyDown(keyJ, controlOptionFlags));
    EXPECT_EQ(fired(), std::vector<std::string>{"On"});
    EXPECT_EQ(sim.events().delivered().size(), 1u);
}

TEST_F(HotkeyEngineTest, AnApplicationScopeIsNotConsulted) {
    ASSERT_TRUE(engine.start().has_value());
    auto scoped = shortcut("Only in the editor", keyK, controlOption);
    scoped.scope = GestureScope::app("com.example.editor", "Editor");
    engine.update({scoped});

    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), std::vector<std::string>{"Only in the editor"});
}

TEST_F(HotkeyEngineTest, UpdateWhileRunningTakesEffectFromTheNextKeyDown) {
    ASSERT_TRUE(engine.start().has_value());
    EXPECT_TRUE(declared(sim.events()).empty());
    engine.update({shortcut("K", keyK, controlOption)});
    type(keyDown(keyK, controlOptionFlags));

    engine.update({shortcut("J", keyJ, controlOption), shortcut("Shift A", keyA, Modifiers::shift),
                   shortcut("Unknown bit", keyC, Modifiers(1 << 10))});
    EXPECT_EQ(declared(sim.events()),
              (std::vector<Swallowable::KeyCombination>{{.keyCode = keyA, .flags = ModifierFlags::shift},
                                                        {.keyCode = keyJ, .flags = controlOptionFlags}}))
        << "the table's combinations, sorted; one no event can carry is left out";
    type(keyDown(keyK, controlOptionFlags));
    type(keyDown(keyJ, controlOptionFlags));

    EXPECT_EQ(fired(), (std::vector<std::string>{"K", "J"}));
    ASSERT_EQ(sim.events().delivered().size(), 1u);
    EXPECT_EQ(sim.events().delivered().front().keyCode, keyK);
}

TEST_F(HotkeyEngineTest, EveryAutoRepeatedKeyDownFiresAndIsSwallowed) {
    ASSERT_TRUE(engine.start().has_value());
    engine.update({shortcut("Repeat", keyK, controlOption)});
    Event repeated = keyDown(keyK, controlOptionFlags);
    type(repeated);
    repeated.isAutorepeat = true;
    type(repeated);
    type(repeated);

    EXPECT_EQ(fired().size(), 3u);
    EXPECT_TRUE(sim.events().delivered().empty());
}

TEST_F(HotkeyEngineTest, AnUnnamedBindingGoesByItsActionsTextWithoutURLSecrets) {
    ASSERT_TRUE(engine.start().has_value());
    const auto url = URL::parse("https://ann:secret@example.com/inbox?token=abc#top");
    ASSERT_TRUE(url.has_value());
    engine.update(
        {shortcut("", keyK, controlOption), shortcut("", keyJ, controlOption, true, ActionSpec::openURL(*url))});
    log.clear();

    type(keyDown(keyK, controlOptionFlags));
    type(keyDown(keyJ, controlOptionFlags));

    EXPECT_EQ(fired().size(), 2u);
    EXPECT_TRUE(log.contains("hotkey", "Fired 'Left Half'"));
    EXPECT_TRUE(log.contains("hotkey", "Fired 'Open https://example.com/inbox'"));
    const std::string written = notes();
    EXPECT_NE(written.find("[hotkey] Ctrl+Alt+K fired 'Left Half'\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[hotkey] Ctrl+Alt+J fired 'Open https://example.com/inbox'\n"), std::string::npos)
        << written;
    for (const char* secret : {"secret", "token", "ann", "#top"}) {
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
        EXPECT_FALSE(log.contains("hotkey", secret)) << secret;
    }
}

TEST_F(HotkeyEngineTest, WithoutATriggerHandlerAMatchIsStillSwallowedLoggedAndNoted) {
    engine.setOnTrigger(nullptr);
    EXPECT_FALSE(engine.onTrigger());
    ASSERT_TRUE(engine.start().has_value());
    engine.update({shortcut("Nobody listens", keyK, controlOption)});

    type(keyDown(keyK, controlOptionFlags));

    EXPECT_TRUE(sim.events().delivered().empty());
    EXPECT_TRUE(log.contains("hotkey", "Fired 'Nobody listens'"));
    EXPECT_NE(notes().find("fired 'Nobody listens'"), std::string::npos);
}

// The program names the main queue: the binding reaches it without a global queue between.
TEST_F(HotkeyEngineTest, ANamedTriggerQueueRunsTheHandlerAndAnEmptyOneGivesTheEnginesQueueBack) {
    engine.setTriggerQueue([](std::function<void()> block) { mainQueue().async(std::move(block)); });
    ASSERT_TRUE(engine.start().has_value());
    engine.update({shortcut("Tile left", keyK, controlOption), shortcut("Tile right", keyJ, controlOption)});

    type(keyDown(keyK, controlOptionFlags));
    EXPECT_TRUE(fired().empty()) << "it waits for the main queue";
    main.runUntilIdle();
    EXPECT_EQ(fired(), std::vector<std::string>{"Tile left"});
    EXPECT_TRUE(sim.events().delivered().empty());
    EXPECT_NE(notes().find("fired 'Tile left'"), std::string::npos);

    engine.setTriggerQueue(nullptr);
    type(keyDown(keyJ, controlOptionFlags));
    EXPECT_EQ(fired(), (std::vector<std::string>{"Tile left", "Tile right"}));
    EXPECT_EQ(triggerThreads().back(), triggerQueue);
}

// Two shortcuts pressed in a row act in that order, however long the first one's handler takes.
TEST_F(HotkeyEngineTest, BindingsFiredInARowReachTheHandlerInTheOrderPressed) {
    ASSERT_TRUE(engine.start().has_value());
    engine.update({shortcut("Open mail", keyK, controlOption), shortcut("Open notes", keyJ, controlOption)});
    ManualWork work;
    sim.events().type(keyDown(keyK, controlOptionFlags));
    sim.events().type(keyDown(keyJ, controlOptionFlags));
    sim.events().waitUntilIdle();
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(work.pendingQueues(), (std::vector<std::string>(2, triggerQueue)));

    work.runAll();
    EXPECT_EQ(fired(), (std::vector<std::string>{"Open mail", "Open notes"}));
}

TEST_F(HotkeyEngineTest, WithoutPermissionStartFailsToTheOwnerAndALaterStartWorks) {
    engine.update({shortcut("Tile left", keyK, controlOption)});
    sim.events().setPermissionGranted(false);
    log.clear();

    const auto failed = engine.start();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), EventTapError{EventTapError::Kind::creationFailed});
    EXPECT_EQ(failed.error().description(),
              "Could not create the event tap. This usually means the Input Access or Input Devices permission has not "
              "been granted.");
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(sim.events().tapCount(), 0u);
    EXPECT_TRUE(hotkeyLines().empty());  // the owner reports it
    EXPECT_TRUE(log.contains("core", "tapCreate failed for 'hotkeys' — missing permission?"));

    type(keyDown(keyK, controlOptionFlags));
    EXPECT_TRUE(fired().empty());

    sim.events().setPermissionGranted(true);
    ASSERT_TRUE(engine.start().has_value());
    EXPECT_TRUE(engine.isRunning());
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), std::vector<std::string>{"Tile left"});  // the table outlived the failure
}

TEST_F(HotkeyEngineTest, StartTwiceMakesOneTapAndAStoppedEngineKeepsItsTable) {
    engine.update({shortcut("Tile left", keyK, controlOption)});
    ASSERT_TRUE(engine.start().has_value());
    ASSERT_TRUE(engine.start().has_value());
    EXPECT_EQ(sim.events().tapCount(), 1u);

    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(sim.events().tapCount(), 0u);
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(sim.events().delivered().size(), 1u);
    engine.stop();  // harmless

    ASSERT_TRUE(engine.start().has_value());
    EXPECT_EQ(declared(sim.events()).size(), 1u) << "a new tap declares the kept table";
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(fired(), std::vector<std::string>{"Tile left"});
    EXPECT_EQ(sim.events().delivered().size(), 1u);
}

TEST_F(HotkeyEngineTest, AnEngineThatGoesAwayTakesItsTapWithIt) {
    {
        HotkeyEngine shortLived(diagnostics);
        shortLived.update({shortcut("Gone", keyK, controlOption)});
        ASSERT_TRUE(shortLived.start().has_value());
        EXPECT_EQ(sim.events().tapCount(), 1u);
    }
    EXPECT_EQ(sim.events().tapCount(), 0u);
    type(keyDown(keyK, controlOptionFlags));
    EXPECT_EQ(sim.events().delivered().size(), 1u);
}

}  // namespace
