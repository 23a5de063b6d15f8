#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"

namespace pellory::platform {
void PrintTo(const Event& event, std::ostream* out) {
    *out << "{type " << event.type << " at " << event.location.x << "," << event.location.y
         << (event.sourceUserData == SyntheticEvents::marker ? " marked" : "") << "}";
}
}  // namespace pellory::platform

using namespace pellory;
using namespace pellory::platform;

namespace {

constexpr auto up = GestureDirection::up;
constexpr auto down = GestureDirection::down;
constexpr auto right = GestureDirection::right;

Mapping gesture(std::string name, std::vector<GestureDirection> strokes,
                std::optional<GestureScope> scope = std::nullopt, bool enabled = true) {
    return Mapping{UUID::random(), std::move(name), MouseGestureSpec{std::move(strokes)}, ActionSpec::toggleAwake(),
                   enabled,        std::move(scope)};
}

Event mouse(EventType type, Point at) {
    Event event;
    event.type = type;
    event.location = at;
    return event;
}

Event marked(EventType type, Point at) {
    auto event = mouse(type, at);
    event.clickState = 1;
    SyntheticEvents::mark(event);
    return event;
}

// The click the engine replays for a press at `at`.
std::vector<Event> replayedClick(Point at) {
    return {marked(EventTypes::rightMouseDown, at), marked(EventTypes::rightMouseUp, at)};
}

class MouseGestureEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine->onNote = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            notes_.push_back(text);
        };
        engine->onGesture = [this](const Mapping& mapping) {
            EXPECT_TRUE(mainQueue().isMainThread());
            fired.push_back(mapping.name);
        };
    }

    SimEventSystem& sim() { return platform.events(); }

    // The tap is made on its own thread: these return once it has answered.
    void update(std::vector<Mapping> mappings) {
        engine->update(std::move(mappings));
        EventTap::waitForStarts();
    }
    void setMasterEnabled(bool enabled) {
        engine->setMasterEnabled(enabled);
        EventTap::waitForStarts();
    }

    void type(EventType type, Point at) {
        sim().type(mouse(type, at));
        sim().waitUntilIdle();
    }

    // Presses at the first point, drags through the rest and releases at the last.
    void draw(const std::vector<Point>& path) {
        sim().type(mouse(EventTypes::rightMouseDown, path.front()));
        for (std::size_t i = 1; i < path.size(); ++i) sim().type(mouse(EventTypes::rightMouseDragged, path[i]));
        sim().type(mouse(EventTypes::rightMouseUp, path.back()));
        sim().waitUntilIdle();
        main.runUntilIdle();
    }

    std::vector<std::string> takeNotes() {
        std::lock_guard lock(mutex_);
        return std::exchange(notes_, {});
    }

    ManualMainLoop main;
    pellory::platform::testing::CapturedLog log;
    pellory::platform::testing::SimPlatform platform;
    std::shared_ptr<MouseGestureEngine> engine = MouseGestureEngine::create();
    std::vector<std::string> fired;

private:
    std::mutex mutex_;
    std::vector<std::string> notes_;
};

const std::vector<Point> rightDrag{{100, 100}, {120, 100}, {140, 100}, {160, 100}};

TEST_F(MouseGestureEngineTest, NoTapWithoutAnEnabledGestureBindingOrWithTheMasterSwitchOff) {
    Mapping hotkey = gesture("Hotkey", {});
    hotkey.trigger = HotkeySpec{9, {}};
    const std::vector<std::pair<std::string, std::vector<Mapping>>> lists{
        {"none", {}},
        {"disabled", {gesture("Off", {right}, std::nullopt, false)}},
        {"hotkey only", {hotkey}},
    };
    for (const auto& [name, mappings] : lists) {
        update(mappings);
        EXPECT_FALSE(engine->isRunning()) << name;
    }
    setMasterEnabled(false);
    update({gesture("Right", {right})});
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(sim().tapCount(), 0u);

    type(EventTypes::rightMouseDown, {10, 10});
    type(EventTypes::rightMouseUp, {10, 10});
    EXPECT_EQ(sim().delivered(),
              (std::vector{mouse(EventTypes::rightMouseDown, {10, 10}), mouse(EventTypes::rightMouseUp, {10, 10})}));
    EXPECT_TRUE(takeNotes().empty());
}

TEST_F(MouseGestureEngineTest, StartsAndStopsItsTapOnceEach) {
    update({gesture("Right", {right})});
    ASSERT_TRUE(engine->isRunning());
    ASSERT_EQ(sim().tapCount(), 1u);
    EXPECT_EQ(sim().taps()[0].eventMask(), 152u);
    EXPECT_EQ(sim().taps()[0].options(), TapOptions::defaultTap);
    EXPECT_EQ(sim().taps()[0].swallowable(),
              (Swallowable{.mouseButtons = {{.button = Swallowable::MouseButton::right, .flags = 0}}}))
        << "only the right button is taken";
    update({gesture("Down", {down})});
    setMasterEnabled(true);
    EXPECT_EQ(sim().tapCount(), 1u);
    EXPECT_EQ(takeNotes(), std::vector<std::string>{"mouse gestures watching"});

    setMasterEnabled(false);
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(sim().tapCount(), 0u);
    EXPECT_EQ(takeNotes(), std::vector<std::string>{"mouse gestures stopped"});

    setMasterEnabled(true);  // the stored bindings start it again
    EXPECT_TRUE(engine->isRunning());
    update({});
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{"mouse gestures watching", "mouse gestures stopped"}));
}

// Alt+right drags are the window manager's, and a bare right button another program holds is
// that program's: either passes whole, fires nothing and is never replayed.
TEST_F(MouseGestureEngineTest, AModifierDragOrAButtonHeldElsewherePassesWhole) {
    update({gesture("Right", {right})});
    takeNotes();
    for (const auto held : {false, true}) {
        SCOPED_TRACE(held ? "held elsewhere" : "with Alt");
        const std::uint64_t flags = held ? 0 : ModifierFlags::option;
        if (held) sim().holdElsewhere({.mouseButtons = {{.button = Swallowable::MouseButton::right, .flags = 0}}});
        std::vector<Event> drag;
        for (const auto& at : rightDrag) {
            auto event = mouse(&at == &rightDrag.front()  ? EventTypes::rightMouseDown
                               : &at == &rightDrag.back() ? EventTypes::rightMouseUp
                                                          : EventTypes::rightMouseDragged,
                               at);
            event.flags = flags;
            drag.push_back(event);
            sim().type(event);
        }
        sim().waitUntilIdle();
        main.runUntilIdle();
        EXPECT_TRUE(fired.empty());
        EXPECT_EQ(sim().delivered(), drag) << "nothing taken, nothing replayed";
        EXPECT_FALSE(engine->isHoldingPress());
        sim().clearDelivered();
    }
    EXPECT_EQ(takeNotes(), std::vector<std::string>{"another program holds the right button, so mouse gestures "
                                                    "cannot take it"});
}

TEST_F(MouseGestureEngineTest, DrawnGestureFiresOnTheMainQueueAndIsSwallowed) {
    update({gesture("Down", {down}), gesture("Right", {right}), gesture("Right then down", {right, down})});
    takeNotes();

    draw(rightDrag);

    EXPECT_EQ(fired, std::vector<std::string>{"Right"});
    EXPECT_FALSE(engine->isHoldingPress());
    EXPECT_TRUE(sim().delivered().empty());
    EXPECT_EQ(takeNotes(), std::vector<std::string>{"mouse gesture → -> ran 'Right'"});

    draw({{0, 0}, {40, 0}, {40, 40}});
    EXPECT_EQ(fired, (std::vector<std::string>{"Right", "Right then down"}));
}

TEST_F(MouseGestureEngineTest, OnGestureWaitsForTheMainQueue) {
    update({gesture("Right", {right})});
    type(EventTypes::rightMouseDown, rightDrag.front());
    EXPECT_TRUE(engine->isHoldingPress());
    for (std::size_t i = 1; i < rightDrag.size(); ++i) type(EventTypes::rightMouseDragged, rightDrag[i]);
    type(EventTypes::rightMouseUp, rightDrag.back());
    EXPECT_FALSE(engine->isHoldingPress());
    EXPECT_TRUE(fired.empty());
    main.runUntilIdle();
    EXPECT_EQ(fired, std::vector<std::string>{"Right"});
}

TEST_F(MouseGestureEngineTest, BindingWithoutANameIsNotedByItsAction) {
    auto open = gesture("", {down});
    open.action = ActionSpec::openURL(*URL::parse("https://user:secret@example.com/path?token=1"));
    update({gesture("", {right}), open});
    takeNotes();
    draw(rightDrag);
    draw({{0, 0}, {0, 40}});
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{"mouse gesture → -> ran 'Toggle Keep Awake'",
                                                     "mouse gesture ↓ -> ran 'Open https://example.com/path'"}))
        << "a URL's credentials and query stay out of the log";
}

// The drag itself is lost; the applications see one click where the button went down.
TEST_F(MouseGestureEngineTest, PressThatFiresNothingIsReplayedAsAMarkedClickAtThePress) {
    update({gesture("Right", {right})});
    const std::vector<std::pair<std::string, std::vector<Point>>> presses{
        {"plain click", {{50, 60}}},
        {"travel under 30", {{50, 60}, {60, 60}, {79, 60}}},
        {"strokes no binding has", {{50, 60}, {50, 30}, {50, 0}}},
        {"more than three strokes", {{50, 60}, {90, 60}, {90, 100}, {130, 100}, {130, 140}}},
    };
    for (const auto& [name, path] : presses) {
        sim().clearDelivered();
        draw(path);
        EXPECT_EQ(sim().delivered(), replayedClick({50, 60})) << name;
        EXPECT_FALSE(engine->isHoldingPress()) << name;
    }
    EXPECT_TRUE(fired.empty());
}

TEST_F(MouseGestureEngineTest, MarkedClickPassesUntouchedAndStartsNoGesture) {
    update({gesture("Right", {right})});
    const std::vector<Event> ours{marked(EventTypes::rightMouseDown, {0, 0}),
                                  marked(EventTypes::rightMouseDragged, {60, 0}),
                                  marked(EventTypes::rightMouseUp, {60, 0})};
    for (const auto& event : ours) {
        sim().type(event);
        sim().waitUntilIdle();
        EXPECT_FALSE(engine->isHoldingPress());
    }
    main.runUntilIdle();
    EXPECT_EQ(sim().delivered(), ours);
    EXPECT_TRUE(fired.empty());
}

TEST_F(MouseGestureEngineTest, ReleaseWithoutATrackedPressPasses) {
    // Pressed before the tap existed.
    type(EventTypes::rightMouseDown, {1, 1});
    update({gesture("Right", {right})});
    type(EventTypes::rightMouseUp, {1, 1});

    // Pressed while suspended.
    engine->setSuspended(true);
    type(EventTypes::rightMouseDown, {2, 2});
    type(EventTypes::rightMouseDragged, {60, 2});
    engine->setSuspended(false);
    type(EventTypes::rightMouseUp, {60, 2});

    EXPECT_EQ(sim().delivered(),
              (std::vector{mouse(EventTypes::rightMouseDown, {1, 1}), mouse(EventTypes::rightMouseUp, {1, 1}),
                           mouse(EventTypes::rightMouseDown, {2, 2}), mouse(EventTypes::rightMouseDragged, {60, 2}),
                           mouse(EventTypes::rightMouseUp, {60, 2})}));
    main.runUntilIdle();
    EXPECT_TRUE(fired.empty());
}

TEST_F(MouseGestureEngineTest, SuspensionNotesChangesAndGatesOnlyNewPresses) {
    update({gesture("Right", {right})});
    takeNotes();
    engine->setSuspended(true);
    engine->setSuspended(true);
    EXPECT_TRUE(engine->isSuspended());
    EXPECT_TRUE(engine->isRunning());
    engine->setSuspended(false);
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{"standing down while a gesture is recorded", "watching again"}));

    type(EventTypes::rightMouseDown, rightDrag.front());
    engine->setSuspended(true);
    for (std::size_t i = 1; i < rightDrag.size(); ++i) type(EventTypes::rightMouseDragged, rightDrag[i]);
    type(EventTypes::rightMouseUp, rightDrag.back());
    main.runUntilIdle();
    EXPECT_EQ(fired, std::vector<std::string>{"Right"});
    EXPECT_TRUE(sim().delivered().empty());
}

TEST(MouseGestureMatch, ScopedToTheFrontmostAppBeatsEverywhere) {
    const auto everywhere = gesture("Everywhere", {right});
    const auto alsoEverywhere = gesture("Also everywhere", {right}, GestureScope::everywhere());
    const auto editor = gesture("Editor", {right}, GestureScope::app("com.example.editor", "Editor"));
    const auto browser = gesture("Browser", {right}, GestureScope::app("com.example.browser", "Browser"));
    const auto disabledEditor =
        gesture("Disabled editor", {right}, GestureScope::app("com.example.editor", "Editor"), false);
    const auto longer = gesture("Longer", {right, down});

    struct Case {
        std::string name;
        std::vector<Mapping> mappings;
        std::optional<std::string> frontmost;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"app scope wins though later", {everywhere, editor}, "com.example.editor", "Editor"},
        {"app scope wins when earlier", {editor, everywhere}, "com.example.editor", "Editor"},
        {"another app gets everywhere", {everywhere, editor}, "com.example.other", "Everywhere"},
        {"no frontmost app gets everywhere", {editor, everywhere}, std::nullopt, "Everywhere"},
        {"first of two everywhere", {alsoEverywhere, everywhere}, "com.example.editor", "Also everywhere"},
        {"first of the frontmost app's", {browser, editor, editor}, "com.example.editor", "Editor"},
        {"bundle id compared case-sensitively", {editor}, "com.example.Editor", std::nullopt},
        {"disabled binding is no candidate", {disabledEditor, everywhere}, "com.example.editor", "Everywhere"},
        {"strokes must be equal, not a prefix", {longer}, "com.example.editor", std::nullopt},
        {"nothing bound", {}, "com.example.editor", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* found = MouseGestureEngine::match({right}, c.mappings, c.frontmost);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.expected) << c.name;
    }
}

TEST_F(MouseGestureEngineTest, FiresTheBindingOfTheFrontmostApp) {
    update({gesture("Everywhere", {right}),
            gesture("Editor", {right}, GestureScope::app("com.example.editor", "Editor"))});
    draw(rightDrag);
    engine->setFrontmostApp("com.example.editor");
    draw(rightDrag);
    engine->setFrontmostApp("com.example.other");
    draw(rightDrag);
    EXPECT_EQ(fired, (std::vector<std::string>{"Everywhere", "Editor", "Everywhere"}));
}

TEST_F(MouseGestureEngineTest, StartFailureIsNotedAndLaterRetried) {
    sim().setPermissionGranted(false);
    update({gesture("Right", {right})});
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(takeNotes(), std::vector<std::string>{
                               "mouse gestures could not start: Could not create the event tap. This usually means "
                               "the Input Access or Input Devices permission has not been granted."});
    engine->stop();
    EXPECT_TRUE(takeNotes().empty());

    sim().setPermissionGranted(true);
    setMasterEnabled(true);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(takeNotes(), std::vector<std::string>{"mouse gestures watching"});
}

// The applications never saw the swallowed press; were it simply forgotten they would see the
// release alone. They get the press back, marked, and then the rest of the drag as it happens.
TEST_F(MouseGestureEngineTest, StoppingDuringAPressGivesThePressBack) {
    const std::vector<std::pair<std::string, std::function<void(MouseGestureEngine&)>>> stops{
        {"stop", [](MouseGestureEngine& e) { e.stop(); }},
        {"master switch off", [](MouseGestureEngine& e) { e.setMasterEnabled(false); }},
        {"bindings removed", [](MouseGestureEngine& e) { e.update({}); }},
    };
    for (const auto& [name, stopIt] : stops) {
        setMasterEnabled(true);
        update({gesture("Right", {right})});
        sim().clearDelivered();

        type(EventTypes::rightMouseDown, {100, 100});
        type(EventTypes::rightMouseDragged, {130, 100});
        stopIt(*engine);
        EXPECT_FALSE(engine->isHoldingPress()) << name;
        sim().waitUntilIdle();
        type(EventTypes::rightMouseDragged, {160, 100});
        type(EventTypes::rightMouseUp, {160, 100});
        main.runUntilIdle();

        EXPECT_EQ(sim().delivered(), (std::vector{marked(EventTypes::rightMouseDown, {100, 100}),
                                                  mouse(EventTypes::rightMouseDragged, {160, 100}),
                                                  mouse(EventTypes::rightMouseUp, {160, 100})}))
            << name;
    }
    EXPECT_TRUE(fired.empty());
}

// Without an event source nothing can be replayed or given back: the release then passes on its
// own, as the only way the applications learn that the button went up, and the notes say so.
TEST_F(MouseGestureEngineTest, WhenNothingCanBePostedTheReleasePassesAndTheNoteSaysWhy) {
    update({gesture("Right", {right})});
    sim().setCanPostEvents(false);
    takeNotes();

    draw({{50, 60}});
    EXPECT_EQ(sim().delivered(), (std::vector{mouse(EventTypes::rightMouseUp, {50, 60})}));
    EXPECT_EQ(takeNotes(), std::vector<std::string>{"could not replay the right-click; passing it through"});

    sim().clearDelivered();
    type(EventTypes::rightMouseDown, {100, 100});
    engine->stop();
    type(EventTypes::rightMouseUp, {100, 100});
    main.runUntilIdle();
    EXPECT_EQ(sim().delivered(), (std::vector{mouse(EventTypes::rightMouseUp, {100, 100})}));
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{
                               "could not give back the held right press; its release reaches the applications alone",
                               "mouse gestures stopped"}));
    EXPECT_TRUE(fired.empty());
}

// Lets a test act just as the engine's tap is switched off, while it is still in the stream.
class HookedEvents final : public EventSystem {
public:
    explicit HookedEvents(SimEventSystem& sim) : sim_(sim) {}

    std::function<void()> beforeDisabling;

    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options, std::uint64_t mask,
                                                                        TapCallback callback,
                                                                        RunLoop& deliverOn) override {
        auto port = sim_.createTap(options, mask, std::move(callback), deliverOn);
        if (!port) return port;
        return std::make_shared<Port>(std::move(*port), *this);
    }
    void post(const Event& event) override { sim_.post(event); }

private:
    class Port final : public TapPort {
    public:
        Port(std::shared_ptr<TapPort> inner, HookedEvents& owner) : inner_(std::move(inner)), owner_(owner) {}
        void setEnabled(bool enabled) override {
            if (!enabled && owner_.beforeDisabling) std::exchange(owner_.beforeDisabling, {})();
            inner_->setEnabled(enabled);
        }
        bool isEnabled() const override { return inner_->isEnabled(); }
        void setSwallowable(Swallowable what) override { inner_->setSwallowable(std::move(what)); }

    private:
        std::shared_ptr<TapPort> inner_;
        HookedEvents& owner_;
    };

    SimEventSystem& sim_;
};

// Events that reach the tap after stop() began but before the tap left the stream. The release
// of the press stop() took: posting the press back after it would leave the applications with a
// release and then a press that never ends, so they get the whole click instead. A new press:
// nothing would ever give it back, so it passes untouched.
TEST_F(MouseGestureEngineTest, EventsCaughtWhileStoppingReachTheApplicationsWhole) {
    auto hooked = std::make_shared<HookedEvents>(sim());
    installEvents(hooked);
    update({gesture("Right", {right})});
    type(EventTypes::rightMouseDown, {100, 100});
    type(EventTypes::rightMouseDragged, {130, 100});

    hooked->beforeDisabling = [this] { type(EventTypes::rightMouseUp, {130, 100}); };
    engine->stop();
    sim().waitUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(sim().delivered(), replayedClick({100, 100}));
    EXPECT_EQ(sim().tapCount(), 0u);

    sim().clearDelivered();
    update({gesture("Right", {right})});
    hooked->beforeDisabling = [this] { type(EventTypes::rightMouseDown, {200, 200}); };
    engine->stop();
    EXPECT_FALSE(engine->isHoldingPress());
    type(EventTypes::rightMouseUp, {200, 200});
    main.runUntilIdle();
    EXPECT_EQ(sim().delivered(), (std::vector{mouse(EventTypes::rightMouseDown, {200, 200}),
                                              mouse(EventTypes::rightMouseUp, {200, 200})}));
    EXPECT_TRUE(fired.empty());
}

}  // namespace
