#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/input/EventTap.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/selection/CopyOnSelectDecision.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/selection/SelectionController.h"
#include "Pellory/selection/tests/RecordingSelectionPanels.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/testing/LoopbackHTTPServer.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "ai/AIClient.h"
#include "ai/AIProvider.h"

namespace pellory::selection {
namespace {

namespace fs = std::filesystem;
using platform::Point;
using platform::Rect;
using platform::SimWorld;
using platform::testing::LoopbackHTTPServer;
using testing::RecordingAnswerPanel;
using testing::RecordingBarPanel;
using Element = platform::SimSelectionAccessibility::Element;
using Actions = std::vector<SelectionAction>;

std::string originOf(std::string_view base) {
    const auto slash = base.find('/', std::string_view("https://").size());
    return std::string(base.substr(0, slash));
}

const std::string anthropicReply = R"({"content":[{"type":"text","text":"An answer."}]})";

class SelectionControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::mainQueue().setDriver(driver_);
        SelectionReader::setLastFailureReason("not attempted");
        editor_ = world().addApp("org.example.editor", "Editor").pid();
        world().setFrontmost(editor_);
        field_ = sim_.selection().addElement(sim_.selection().root(editor_), {.role = "AXTextArea"});
        sim_.selection().focus(field_);

        for (auto p : ai::provider::allCases())
            sim_.keychain().add("com.veskor.pellory", ai::provider::keychainAccount(p), "sk-test");
        settings_.setSelectionMode(SelectionMode::onDemand);
        useNewServer();
    }

    void TearDown() override {
        if (controller_) controller_->waitForWork();
        controller_.reset();
        platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
        platform::mainQueue().setDriver(nullptr);
    }

    SimWorld& world() { return sim_.world(); }

    // The providers' addresses lead to a new server: a server's first release lets every later
    // held reply go at once, so a test that holds twice takes a new one.
    // A session's addresses are fixed when it is made, so the controller is made anew with it.
    void useNewServer() {
        controller_.reset();
        server_ = std::make_unique<LoopbackHTTPServer>();
        platform::HTTPSession::OriginMap origins;
        for (auto p : ai::provider::allCases())
            if (!ai::provider::defaultBaseURL(p).empty())
                origins[originOf(ai::provider::defaultBaseURL(p))] = server_->origin();
        http_ = std::make_shared<platform::HTTPSession>(std::move(origins));

        auto bar = std::make_unique<RecordingBarPanel>();
        auto results = std::make_unique<RecordingAnswerPanel>();
        bar_ = bar.get();
        results_ = results.get();
        results_->placedAt = Rect{{400, 200}, {300, 120}};
        // A compositor that tells the pointer's place when asked, as the test answers for it.
        auto locate = [this](std::function<void(std::optional<Point>)> answer) {
            ++pointerAsks_;
            pointerAnswer_ = std::move(answer);
        };
        controller_ = SelectionController::create(
            {settings_, diagnostics_, std::move(bar), std::move(results), [this] { return mouse_; },
             home_.path().string(), NumberLocale{}, http_,
             compositorLocates_ ? decltype(SelectionController::Environment::locatePointer)(locate) : nullptr});
        lookUpChecked();
    }
    LoopbackHTTPServer& server() { return *server_; }
    // The desktop was asked whether anything opens Look Up's addresses.
    void lookUpChecked() {
        controller_->waitForWork();
        main_.runUntilIdle();
    }

    void select(std::optional<std::string> text) {
        sim_.selection().update(field_, {.role = "AXTextArea", .selectedText = std::move(text)});
    }

    // Runs the main queue until `done` holds, waiting for other threads' work in between.
    bool until(const std::function<bool()>& done) {
        for (;;) {
            main_.runUntilIdle();
            if (done()) return true;
            if (!driver_->waitForTasks(std::chrono::seconds(20))) return false;
        }
    }
    // Ends a wait and runs what fell due, leaving what other threads post later in the queue.
    void elapse(double delay) {
        main_.clock().advance(platform::seconds(delay));
        platform::mainQueue().drain();
    }
    // Waits for the work in flight on another thread to reach the main queue, and runs it.
    void settleBackground() {
        ASSERT_TRUE(driver_->waitForTasks());
        main_.runUntilIdle();
    }

    // A read that finds text and shows the bar.
    void readShowingBar() {
        const auto shown = bar_->shows.size();
        controller_->presentOnRequest();
        main_.advance(platform::seconds(SelectionController::settleDelay));
        ASSERT_TRUE(until([&] { return bar_->shows.size() > shown; }));
        answerTapStarts();
    }
    // The watcher's and Escape's taps are made on their own threads: their answers are applied.
    void answerTapStarts() {
        EventTap::waitForStarts();
        main_.runUntilIdle();
    }
    void applySelectionMode() {
        controller_->applySelectionMode();
        answerTapStarts();
    }
    // A read and its retry that both find nothing.
    void readFindingNothingTwice() {
        controller_->presentOnRequest();
        elapse(SelectionController::settleDelay);
        settleBackground();
        elapse(SelectionController::retryDelay);
        settleBackground();
    }

    std::string notes() {
        diagnostics_.flush();
        return diagnostics_.contents();
    }
    std::size_t count(const std::string& part) {
        const std::string text = notes();
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    }

    // The panel's states, as text, in the order shown.
    std::vector<std::string> answers() const {
        std::vector<std::string> shown;
        for (const auto& s : results_->shows) {
            if (const auto* w = std::get_if<SelectionResultState::Working>(&s.state.value))
                shown.push_back(s.title + ": working " + w->message);
            else if (const auto* a = std::get_if<SelectionResultState::Answer>(&s.state.value))
                shown.push_back(s.title + ": " + a->text);
            else
                shown.push_back(s.title + ": failed " + std::get<SelectionResultState::Failed>(s.state.value).message);
        }
        return shown;
    }

    // Waits until the model request in flight has ended and its reply reached the main queue.
    void finishTransfers() {
        controller_->waitForWork();
        main_.runUntilIdle();
    }

    platform::ManualMainLoop main_;
    platform::testing::SimPlatform sim_;
    platform::testing::TemporaryHome home_;
    DiagnosticLog diagnostics_{home_.path() / "support"};
    AppSettings settings_{std::make_shared<platform::Defaults>("com.veskor.pellory.tests"), diagnostics_};
    std::unique_ptr<LoopbackHTTPServer> server_;
    std::shared_ptr<platform::HTTPSession> http_;
    std::shared_ptr<platform::WaitingMainQueueDriver> driver_ = std::make_shared<platform::WaitingMainQueueDriver>();
    Point mouse_{10, 10};
    bool compositorLocates_ = false;
    int pointerAsks_ = 0;
    std::function<void(std::optional<Point>)> pointerAnswer_;
    platform::ProcessID editor_ = 0;
    std::uint64_t field_ = 0;
    RecordingBarPanel* bar_ = nullptr;
    RecordingAnswerPanel* results_ = nullptr;
    std::shared_ptr<SelectionController> controller_;
};

TEST_F(SelectionControllerTest, AReadShowsTheButtonsThatApplyAboveTheSelection) {
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::openLink(), SelectionAction::sum(),
                                   SelectionAction::search(), SelectionAction::custom("Wiki", "https://w.org/{text}")});
    const Rect bounds{{50, 60}, {120, 14}};
    sim_.selection().update(field_, {.role = "AXTextArea",
                                     .selectedText = "hello",
                                     .selectedRange = platform::SelectedRangeValue{platform::TextRange{0, 5}},
                                     .boundsForRange = bounds});
    mouse_ = {321, 654};
    readShowingBar();

    const auto& shown = bar_->last();
    EXPECT_EQ(shown.actions, (Actions{SelectionAction::copy(), SelectionAction::search(),
                                      SelectionAction::custom("Wiki", "https://w.org/{text}")}));
    EXPECT_EQ(shown.selection, (SelectedText{"hello", bounds, "Editor", editor_}));
    EXPECT_EQ(shown.fallback, (Point{321, 654}));
    EXPECT_EQ(count("[selection] looking — asked for"), 1u);
    EXPECT_EQ(count("[selection] bar shown (asked for) — 5 characters in Editor, 3 actions"), 1u);
    EXPECT_EQ(notes().find("hello"), std::string::npos) << "the selected text never reaches the log";
}

// Asked for, the read and its retry tell the backend so (a selection made before the asking press
// still counts there); a look after a selecting gesture does not.
TEST_F(SelectionControllerTest, AReadAskedForAndItsRetryComeAsRequests) {
    select(std::nullopt);
    readFindingNothingTwice();
    EXPECT_EQ(sim_.selection().readsOnRequest(), 2u);

    controller_->present("drag");
    elapse(SelectionController::settleDelay);
    settleBackground();
    EXPECT_EQ(sim_.selection().readsOnRequest(), 2u);
    EXPECT_EQ(count("looking — drag"), 1u);
}

TEST_F(SelectionControllerTest, OnlyTheNewestOfTwoQuickTriggersReads) {
    select("text");
    controller_->present("first");
    main_.advance(platform::seconds(0.05));
    controller_->present("second");
    main_.advance(platform::seconds(0.07));
    // The first wait is over, but a newer trigger came: it read nothing and wrote nothing.
    EXPECT_TRUE(sim_.selection().timeouts().empty());
    EXPECT_EQ(count("looking"), 0u);

    main_.advance(platform::seconds(0.05));
    ASSERT_TRUE(until([&] { return !bar_->shows.empty(); }));
    EXPECT_EQ(bar_->shows.size(), 1u);
    EXPECT_EQ(count("looking — "), 1u);
    EXPECT_EQ(count("looking — second"), 1u);
    EXPECT_EQ(count("bar shown (second)"), 1u);
}

TEST_F(SelectionControllerTest, AnEmptyReadHidesOnlyTheBarAndItsRetryMayShowItAgain) {
    select("one");
    readShowingBar();
    results_->show("Sum of 2 numbers", {SelectionResultState::Answer{"3"}}, {}, {}, [](const std::string&) {});

    select(std::nullopt);
    controller_->presentOnRequest();
    elapse(SelectionController::settleDelay);
    settleBackground();
    EXPECT_FALSE(bar_->isVisible());
    EXPECT_TRUE(results_->isVisible()) << "the answer panel stays";

    select("two");
    main_.advance(platform::seconds(SelectionController::retryDelay));
    ASSERT_TRUE(until([&] { return bar_->shows.size() == 2; }));
    EXPECT_TRUE(bar_->isVisible());
    EXPECT_EQ(bar_->last().selection.text, "two");
    EXPECT_EQ(count("looking — "), 2u) << "the retry writes no note of its own";
    EXPECT_EQ(count("published no selection"), 0u);
}

TEST_F(SelectionControllerTest, AnApplicationThatPublishesNoSelectionIsNotedOncePerReason) {
    const auto browser = world().addApp("org.example.browser", "Browser").pid();
    const auto unnamed = world().addApp("org.example.unnamed", std::nullopt).pid();
    const std::string noFocus = "published no selection — nothing is focused system-wide";
    const std::string noText = "published no selection — AXTextArea; selected text absent;";
    struct Step {
        const char* what;
        platform::ProcessID frontmost;
        bool focused;      // else nothing is focused
        bool succeeds;     // the read finds text
        std::string note;  // the new note, or none
    };
    const std::vector<Step> steps{
        {"a first failure", editor_, false, false, "Editor " + noFocus},
        {"the same application and reason again", editor_, false, false, ""},
        {"another reason", editor_, true, false, "Editor " + noText},
        {"another application", browser, true, false, "Browser " + noText},
        {"an application without a name", unnamed, true, false, "an app " + noText},
        {"a read that succeeds", editor_, true, true, ""},
        {"the first failure after a success", unnamed, true, false, "an app " + noText},
    };
    std::string before = notes();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        world().setFrontmost(step.frontmost);
        if (step.focused)
            sim_.selection().focus(field_);
        else
            sim_.selection().clearSessionFocus();
        select(step.succeeds ? std::optional<std::string>("text") : std::nullopt);
        if (step.succeeds)
            readShowingBar();
        else
            readFindingNothingTwice();
        const std::string after = notes();
        const std::string added = after.substr(before.size());
        const auto found = added.find("published no selection");
        if (step.note.empty()) {
            EXPECT_EQ(found, std::string::npos) << added;
        } else {
            EXPECT_NE(added.find("[selection] " + step.note), std::string::npos) << added;
            EXPECT_EQ(added.find("published no selection", found + 1), std::string::npos) << "one note";
        }
        EXPECT_FALSE(bar_->isVisible() && !step.succeeds);
        before = after;
    }
    // The reader names the app in front on its own queue: asking waits for the display server.
    EXPECT_EQ(world().frontmostAskedOnMainThread(), 0u);
}

TEST_F(SelectionControllerTest, CopyOnSelectMarksItsCopySoNoHistoryKeepsIt) {
    struct Case {
        const char* name;
        SelectionMode mode;
        bool enabled;
        bool copies;
    };
    const Case cases[] = {
        {"automatic and enabled", SelectionMode::automatic, true, true},
        {"on demand and enabled", SelectionMode::onDemand, true, false},
        {"automatic and disabled", SelectionMode::automatic, false, false},
    };
    select("hello");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.pasteboard().copyText("before");
        settings_.setSelectionMode(c.mode);
        settings_.setCopyOnSelect(c.enabled);
        readShowingBar();
        EXPECT_EQ(bar_->last().alreadyCopied, c.copies);
        if (c.copies) {
            EXPECT_EQ(sim_.pasteboard().string(), "hello");
            EXPECT_EQ(sim_.pasteboard().data(platform::PasteboardType::concealed), "");
            EXPECT_EQ(sim_.pasteboard().data(platform::PasteboardType::passwordManagerHint),
                      std::string(platform::PasteboardType::passwordManagerSecret));
            EXPECT_EQ(count("[selection] copied on select (5 characters)"), 1u);
        } else {
            EXPECT_EQ(sim_.pasteboard().string(), "before");
            EXPECT_EQ(
                count("[selection] not copying automatically — " + CopyOnSelectDecision(c.enabled, c.mode).reason), 1u);
        }
    }
}

TEST_F(SelectionControllerTest, TheCopyButtonAndTheAnswersCopyButtonCopyPlainly) {
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::sum()});
    select("10 20 12.5");
    readShowingBar();
    bar_->press(SelectionAction::copy());
    EXPECT_EQ(sim_.pasteboard().types(), std::vector<std::string>{std::string(platform::PasteboardType::plainText)});
    EXPECT_EQ(sim_.pasteboard().string(), "10 20 12.5");
    EXPECT_EQ(count("[selection] bar button pressed: Copy as Text"), 1u);
    EXPECT_EQ(count("[selection] ran 'Copy as Text'"), 1u);

    readShowingBar();
    bar_->press(SelectionAction::sum());
    EXPECT_EQ(answers(), std::vector<std::string>{"Sum of 3 numbers: 42.50"});
    results_->pressCopy("42.50");
    EXPECT_EQ(sim_.pasteboard().types(), std::vector<std::string>{std::string(platform::PasteboardType::plainText)});
    EXPECT_EQ(sim_.pasteboard().string(), "42.50");
}

TEST_F(SelectionControllerTest, OpenInTheFileManagerIsOfferedOnlyForWhatIsOnDisk) {
    fs::create_directories(home_.path() / "Projects");
    std::ofstream(home_.path() / "notes.txt") << "x";
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::revealInFinder()});
    const Actions both{SelectionAction::copy(), SelectionAction::revealInFinder()};
    const Actions copyOnly{SelectionAction::copy()};
    struct Case {
        std::string text;
        Actions offered;
    };
    const Case cases[] = {
        {(home_.path() / "notes.txt").string(), both},
        {"~/Projects", both},
        {(home_.path() / "missing.txt").string(), copyOnly},
        {"not a path", copyOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        select(c.text);
        readShowingBar();
        EXPECT_EQ(bar_->last().actions, c.offered);
    }
}

TEST_F(SelectionControllerTest, WhenNoButtonAppliesBothPanelsHideAndThePendingRequestIsDropped) {
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::askAI()});
    server().enqueue({.body = anthropicReply, .held = true});
    select("what?");
    readShowingBar();
    bar_->press(SelectionAction::askAI());
    ASSERT_TRUE(server().waitForRequests(1));
    readShowingBar();
    ASSERT_TRUE(results_->isVisible());

    settings_.setSelectionActions({SelectionAction::openLink(), SelectionAction::sum()});
    select("plain words");
    controller_->presentOnRequest();
    elapse(SelectionController::settleDelay);
    settleBackground();
    EXPECT_EQ(bar_->shows.size(), 2u);
    EXPECT_FALSE(bar_->isVisible());
    EXPECT_FALSE(results_->isVisible());

    server().release();
    finishTransfers();
    EXPECT_EQ(answers(), std::vector<std::string>{"Ask AI: working Thinking…"});
    EXPECT_EQ(count("ask ai answered"), 0u);
}

TEST_F(SelectionControllerTest, AClickOnOrBesideAPanelKeepsThemAndAClickElsewhereHidesThem) {
    settings_.setSelectionMode(SelectionMode::automatic);
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::sum()});
    applySelectionMode();
    ASSERT_TRUE(controller_->watcher().isRunning());
    select("3 4");
    const Rect bar = bar_->placedAt;
    const Rect panel = results_->placedAt;
    struct Case {
        const char* name;
        Point mouse;
        bool keeps;
        // What the panels say of the pointer over them, where they can tell (Wayland): that beats
        // a reading left from when the pointer was last over one.
        std::optional<bool> barSays = std::nullopt, panelSays = std::nullopt;
    };
    const Case cases[] = {
        {"on the bar", {bar.midX(), bar.midY()}, true},
        {"1.9 points left of the bar", {bar.minX() - 1.9, bar.midY()}, true},
        {"1.9 points above the bar", {bar.midX(), bar.maxY() + 1.9}, true},
        {"on the answer panel", {panel.midX(), panel.midY()}, true},
        {"1.9 points below the answer panel", {panel.midX(), panel.minY() - 1.9}, true},
        {"2.5 points right of the bar", {bar.maxX() + 2.5, bar.midY()}, false},
        {"2.5 points below the answer panel", {panel.midX(), panel.minY() - 2.5}, false},
        {"far away", {900, 900}, false},
        {"read on the bar, which says the pointer left it", {bar.midX(), bar.midY()}, false, false, false},
        {"read far away, on the answer panel by its word", {900, 900}, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        readShowingBar();
        bar_->press(SelectionAction::sum());
        readShowingBar();
        mouse_ = c.mouse;
        bar_->pointerOver = c.barSays;
        results_->pointerOver = c.panelSays;
        // A press anywhere reaches the watcher on its tap thread.
        sim_.events().type(platform::Event{.type = platform::EventTypes::leftMouseDown, .location = {0, 0}});
        sim_.events().waitUntilIdle();
        main_.runUntilIdle();
        EXPECT_EQ(bar_->isVisible(), c.keeps);
        EXPECT_EQ(results_->isVisible(), c.keeps);
    }
}

// Where no key or click typed elsewhere can be heard (a Wayland session without the input
// devices), the desktop still tells which program has the focus: another program taking it hides
// both panels, as does another window of the program the text is in when it runs in a process of
// its own; the program the text is in, or this one, taking it keeps them.
TEST_F(SelectionControllerTest, AnotherProgramTakingTheFocusHidesThePanels) {
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::sum()});
    select("3 4");
    const platform::ProcessID terminal = world().addApp("org.example.terminal", "Terminal").pid();
    struct Case {
        const char* name;
        std::optional<platform::RunningApplication> activated;
        bool keeps;
    };
    const Case cases[] = {
        {"the program the text is in", platform::RunningApplication{editor_, "org.example.editor", "Editor"}, true},
        {"that program, its process not told", platform::RunningApplication{0, "org.example.editor", "Editor"}, true},
        {"another window of that program, in a process of its own",
         platform::RunningApplication{editor_ + 1000, "org.example.editor", "Editor"}, false},
        {"this program", platform::RunningApplication{world().ownProcessIdentifier(), std::nullopt, "Pellory"}, true},
        {"another program", platform::RunningApplication{terminal, "org.example.terminal", "Terminal"}, false},
        {"a program the desktop cannot name", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        readShowingBar();
        bar_->press(SelectionAction::sum());
        readShowingBar();
        ASSERT_TRUE(bar_->isVisible());
        sim_.sessionEvents().postDidActivateApplication(c.activated);
        main_.runUntilIdle();
        EXPECT_EQ(bar_->isVisible(), c.keeps);
        EXPECT_EQ(results_->isVisible(), c.keeps);
    }
    EXPECT_EQ(count("panels hidden: Terminal took the focus"), 1u);
    EXPECT_EQ(count("panels hidden: Editor took the focus"), 1u);
}

// Where the compositor binds a tap's keys and no key typed elsewhere is heard, Escape is bound
// while a panel shows: its press hides the panels and reaches the program in front all the same,
// and once they are gone the binding is too, so Escape goes straight to that program.
TEST_F(SelectionControllerTest, WhereOnlyBoundKeysAreHeardEscapeIsBoundWhileAPanelShows) {
    namespace EventTypes = platform::EventTypes;
    sim_.events().setSeesOnlyBoundKeys(true);
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::sum()});
    select("3 4");
    const platform::Swallowable escape{.keyDowns = {{.keyCode = 53, .flags = 0}}};
    const auto declared = [&] {
        platform::Swallowable all;
        for (const auto& tap : sim_.events().taps())
            for (const auto& key : tap.swallowable().keyDowns) all.keyDowns.push_back(key);
        return all;
    };
    const auto typeEscape = [&] {
        sim_.events().clearDelivered();
        for (const auto type : {EventTypes::keyDown, EventTypes::keyUp})
            sim_.events().type(platform::Event{.type = type, .keyCode = 53});
        sim_.events().waitUntilIdle();
        main_.runUntilIdle();
        sim_.events().waitUntilIdle();
    };
    // The Escape presses the program in front got, each as: posted by us or typed.
    const auto escapesDelivered = [&] {
        std::vector<std::string> got;
        for (const auto& event : sim_.events().delivered())
            if (event.type == EventTypes::keyDown && event.keyCode == 53)
                got.push_back(event.sourceUserData != 0 ? "posted" : "typed");
        return got;
    };

    struct Case {
        const char* name;
        bool answerPanel;  // the bar gave way to the answer panel
    };
    for (const Case c : {Case{"the bar", false}, Case{"the answer panel", true}}) {
        SCOPED_TRACE(c.name);
        readShowingBar();
        if (c.answerPanel) {
            bar_->press(SelectionAction::sum());
            main_.runUntilIdle();
            ASSERT_FALSE(bar_->isVisible());
            ASSERT_TRUE(results_->isVisible());
        }
        EXPECT_TRUE(controller_->holdsEscape());
        EXPECT_EQ(declared(), escape);

        typeEscape();
        EXPECT_FALSE(bar_->isVisible());
        EXPECT_FALSE(results_->isVisible());
        EXPECT_EQ(escapesDelivered(), std::vector<std::string>{"posted"});
        EXPECT_FALSE(controller_->holdsEscape());
        EXPECT_TRUE(declared().isEmpty());

        typeEscape();
        EXPECT_EQ(escapesDelivered(), std::vector<std::string>{"typed"});
    }
    EXPECT_EQ(count("panels hidden: Escape pressed"), 2u);

    // Any other way the panels go lets Escape go too.
    readShowingBar();
    ASSERT_TRUE(controller_->holdsEscape());
    controller_->hide();
    EXPECT_FALSE(controller_->holdsEscape());
    EXPECT_TRUE(declared().isEmpty());
}

// Nothing is bound where every key is heard anyway (X11, or the input devices' watcher), and a
// desktop that binds Escape itself keeps it: the log says the bar then goes only by a click.
TEST_F(SelectionControllerTest, EscapeIsLeftAloneWhereKeysAreHeardOrTheDesktopBindsIt) {
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::sum()});
    select("3 4");
    readShowingBar();
    EXPECT_FALSE(controller_->holdsEscape()) << "every key is heard";
    controller_->hide();

    sim_.events().setSeesOnlyBoundKeys(true);
    settings_.setSelectionMode(SelectionMode::automatic);
    applySelectionMode();
    ASSERT_TRUE(controller_->watcher().isRunning());
    readShowingBar();
    EXPECT_FALSE(controller_->holdsEscape()) << "the watcher hears every key";
    EXPECT_EQ(sim_.events().tapCount(), 1u);
    controller_->hide();

    settings_.setSelectionMode(SelectionMode::onDemand);
    applySelectionMode();
    sim_.events().holdElsewhere({.keyDowns = {{.keyCode = 53, .flags = 0}}});
    for (int shown = 0; shown < 2; ++shown) {
        readShowingBar();
        sim_.events().clearDelivered();
        sim_.events().type(platform::Event{.type = platform::EventTypes::keyDown, .keyCode = 53});
        sim_.events().waitUntilIdle();
        main_.runUntilIdle();
        EXPECT_EQ(sim_.events().delivered().size(), 1u) << "the desktop's binding has the key";
        EXPECT_TRUE(bar_->isVisible());
        controller_->hide();
    }
    EXPECT_EQ(count("The desktop keeps Escape for itself, so Escape does not dismiss the selection bar; clicking "
                    "another window does."),
              1u);
}

TEST_F(SelectionControllerTest, InAutomaticModeASelectionGestureReadsAndOtherModesIgnoreIt) {
    select("picked");
    settings_.setSelectionMode(SelectionMode::automatic);
    applySelectionMode();
    const auto doubleClick = [&] {
        sim_.events().type(
            platform::Event{.type = platform::EventTypes::leftMouseUp, .location = {5, 5}, .clickState = 2});
        sim_.events().waitUntilIdle();
        main_.runUntilIdle();
        main_.advance(platform::seconds(SelectionController::settleDelay));
    };
    doubleClick();
    ASSERT_TRUE(until([&] { return !bar_->shows.empty(); }));
    EXPECT_EQ(count("[selection] bar shown (mouse up drag=0 clicks=2) — 6 characters in Editor"), 1u);

    // The mode changed after the watcher saw the gesture: nothing is read.
    sim_.events().type(platform::Event{.type = platform::EventTypes::leftMouseUp, .location = {5, 5}, .clickState = 3});
    sim_.events().waitUntilIdle();
    settings_.setSelectionMode(SelectionMode::onDemand);
    main_.runUntilIdle();
    main_.advance(platform::seconds(SelectionController::settleDelay));
    EXPECT_EQ(count("looking — "), 1u);

    applySelectionMode();
    EXPECT_FALSE(controller_->watcher().isRunning());
    EXPECT_FALSE(bar_->isVisible());
    EXPECT_EQ(sim_.events().tapCount(), 0u);
}

TEST_F(SelectionControllerTest, TheBindingIsIgnoredWhenTheBarIsOffOrTheVaultIsOpen) {
    struct Case {
        const char* name;
        SelectionMode mode;
        bool suspended;
        bool reads;
    };
    const Case cases[] = {
        {"off", SelectionMode::off, false, false},
        {"on demand while suspended", SelectionMode::onDemand, true, false},
        {"automatic while suspended", SelectionMode::automatic, true, false},
        {"on demand", SelectionMode::onDemand, false, true},
    };
    select("text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.setSelectionMode(c.mode);
        controller_->setSuspended(c.suspended);
        const auto reads = sim_.selection().timeouts().size();
        controller_->presentOnRequest();
        main_.advance(platform::seconds(SelectionController::settleDelay));
        if (c.reads) {
            ASSERT_TRUE(until([&] { return bar_->isVisible(); }));
        } else {
            EXPECT_FALSE(platform::mainQueue().hasPendingTasks());
            EXPECT_EQ(sim_.selection().timeouts().size(), reads);
            EXPECT_FALSE(bar_->isVisible());
        }
    }
}

TEST_F(SelectionControllerTest, SuspendingDropsTheReadInFlightAndIsNotedOncePerChange) {
    int changes = 0;
    auto connection = controller_->changed.connect([&] { ++changes; });
    select("text");
    controller_->presentOnRequest();
    // The settle wait ends and the read starts; its answer is still on its way.
    elapse(SelectionController::settleDelay);
    ASSERT_EQ(count("looking — asked for"), 1u);

    controller_->setSuspended(true);
    controller_->setSuspended(true);
    settleBackground();
    EXPECT_TRUE(bar_->shows.empty());
    EXPECT_TRUE(controller_->isSuspended());
    EXPECT_EQ(count("[selection] not looking while the vault is open"), 1u);
    EXPECT_EQ(changes, 1);

    controller_->setSuspended(false);
    controller_->setSuspended(false);
    EXPECT_EQ(count("[selection] looking again"), 1u);
    EXPECT_EQ(changes, 2);
    readShowingBar();
    connection.disconnect();
}

// A controller that goes while a read is on its way: its waits are called off, and the reader's
// answer is neither shown nor noted nor read again.
TEST_F(SelectionControllerTest, AControllerGoneBeforeItsReadAnswersIsLeftAlone) {
    enum class Gone { inTheSettleWait, beforeTheAnswerLands, inTheRetryWait };
    struct Case {
        const char* name;
        Gone gone;
    };
    const Case cases[] = {
        {"waiting to read", Gone::inTheSettleWait},
        {"the reader's answer on its way", Gone::beforeTheAnswerLands},
        {"waiting to read again", Gone::inTheRetryWait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useNewServer();
        select(c.gone == Gone::inTheRetryWait ? std::nullopt : std::optional<std::string>("text"));
        const auto looked = count("looking — ");
        controller_->presentOnRequest();
        if (c.gone != Gone::inTheSettleWait) elapse(SelectionController::settleDelay);
        if (c.gone == Gone::inTheRetryWait) settleBackground();
        // The reader's answer has reached the main queue, not yet the controller.
        if (c.gone == Gone::beforeTheAnswerLands) {
            ASSERT_TRUE(driver_->waitForTasks());
        }
        bar_ = nullptr;
        results_ = nullptr;
        controller_.reset();
        main_.advance(platform::seconds(1));
        EXPECT_EQ(count("looking — ") - looked, c.gone == Gone::inTheSettleWait ? 0u : 1u);
        EXPECT_EQ(count("bar shown"), 0u);
        EXPECT_EQ(count("published no selection"), 0u);
    }
}

// Where the compositor alone knows the pointer's place, the bar waits for its answer, at most
// pointerBound: then, or on no answer, the program's own reading stands, and a late answer, one to
// a trigger since superseded or one reaching a controller gone meanwhile changes nothing.
TEST_F(SelectionControllerTest, TheBarStandsWhereTheCompositorSaysThePointerIs) {
    enum class Then { answers, answersNothing, staysSilent, isHidden, isGone };
    struct Case {
        const char* name;
        Then then;
        std::optional<Point> shownAt;  // nothing: never shown
    };
    const Point answered{700, 80};
    const Point ownReading{321, 654};
    const Case cases[] = {
        {"the compositor answers", Then::answers, answered},
        {"the compositor cannot say", Then::answersNothing, ownReading},
        {"no answer within the bound", Then::staysSilent, ownReading},
        {"hidden while asking", Then::isHidden, std::nullopt},
        {"the controller gone while asking", Then::isGone, std::nullopt},
    };
    compositorLocates_ = true;
    settings_.setSelectionActions({SelectionAction::copy()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useNewServer();
        const auto shownBefore = count("bar shown");
        select("text");
        mouse_ = ownReading;
        const int asked = pointerAsks_;
        controller_->presentOnRequest();
        main_.advance(platform::seconds(SelectionController::settleDelay));
        ASSERT_TRUE(until([&] { return pointerAsks_ > asked; }));
        auto answer = std::exchange(pointerAnswer_, nullptr);
        // Nothing shows before the compositor's answer or the bound.
        main_.advance(platform::seconds(SelectionController::pointerBound * 0.9));
        EXPECT_TRUE(bar_->shows.empty());
        switch (c.then) {
        case Then::answers: answer(answered); break;
        case Then::answersNothing: answer(std::nullopt); break;
        case Then::staysSilent: main_.advance(platform::seconds(SelectionController::pointerBound * 0.2)); break;
        case Then::isHidden: controller_->hide(); break;
        case Then::isGone:
            bar_ = nullptr;
            results_ = nullptr;
            controller_.reset();
            break;
        }
        main_.advance(platform::seconds(SelectionController::pointerBound));
        // A late answer is too late.
        answer(answered);
        main_.runUntilIdle();
        if (!controller_) {
            EXPECT_EQ(count("bar shown"), shownBefore);
            continue;
        }
        ASSERT_EQ(bar_->shows.size(), c.shownAt ? 1u : 0u);
        if (c.shownAt) {
            EXPECT_EQ(bar_->last().fallback, *c.shownAt);
        }
    }
}

// The answer panel, too, stands where the compositor says the pointer is as the answer comes; one
// hidden meanwhile stays hidden.
TEST_F(SelectionControllerTest, TheAnswerPanelStandsWhereTheCompositorSaysThePointerIs) {
    compositorLocates_ = true;
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::sum()});
    useNewServer();
    select("3 4");
    const Point answered{640, 90};
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden while asking" : "answered");
        const int asked = pointerAsks_;
        controller_->presentOnRequest();
        main_.advance(platform::seconds(SelectionController::settleDelay));
        ASSERT_TRUE(until([&] { return pointerAsks_ > asked; }));
        std::exchange(pointerAnswer_, nullptr)(Point{1, 1});
        ASSERT_TRUE(bar_->isVisible());
        const auto shown = results_->shows.size();
        bar_->press(SelectionAction::sum());
        ASSERT_EQ(pointerAsks_, asked + 2);
        EXPECT_EQ(results_->shows.size(), shown);
        if (hidden) controller_->hide();
        std::exchange(pointerAnswer_, nullptr)(answered);
        main_.runUntilIdle();
        ASSERT_EQ(results_->shows.size(), shown + (hidden ? 0 : 1));
        if (!hidden) {
            EXPECT_EQ(results_->shows.back().near, answered);
        }
    }
}

TEST_F(SelectionControllerTest, AWatcherThatCannotStartIsReportedUntilItStarts) {
    int changes = 0;
    auto connection = controller_->changed.connect([&] { ++changes; });
    settings_.setSelectionMode(SelectionMode::automatic);
    sim_.events().setPermissionGranted(false);
    applySelectionMode();
    ASSERT_TRUE(controller_->error());
    EXPECT_FALSE(controller_->watcher().isRunning());
    EXPECT_EQ(count("[selection] automatic mode could not start: " + *controller_->error()), 1u);
    EXPECT_EQ(changes, 1);

    sim_.events().setPermissionGranted(true);
    applySelectionMode();
    EXPECT_FALSE(controller_->error());
    EXPECT_TRUE(controller_->watcher().isRunning());
    EXPECT_EQ(changes, 2);
    applySelectionMode();
    EXPECT_EQ(sim_.events().tapCount(), 1u) << "a running watcher is not started again";
    connection.disconnect();
}

TEST_F(SelectionControllerTest, LinkAndSearchButtonsOpenTheirAddress) {
    struct Case {
        SelectionAction action;
        std::string text;
        std::optional<std::string> opened;  // none: nothing opens and the note says why
    };
    const Case cases[] = {
        {SelectionAction::openLink(), "see https://example.com/a ok", "https://example.com/a"},
        {SelectionAction::lookUp(), "word", "dict://word"},
        {SelectionAction::custom("Wiki", "https://w.example/{text}"), "a b", "https://w.example/a%20b"},
        {SelectionAction::custom("Broken", "not a url {text}"), "a b", std::nullopt},
    };
    select("placeholder");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.title());
        settings_.setSelectionActions({c.action});
        select(c.text);
        readShowingBar();
        const auto before = world().workspaceRequests().size();
        bar_->press(c.action);
        const auto requests = world().workspaceRequests();
        if (c.opened) {
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(requests.back(),
                      SimWorld::WorkspaceRequest(SimWorld::OpenedURL{*platform::URL::parse(*c.opened)}));
        } else {
            EXPECT_EQ(requests.size(), before);
            EXPECT_EQ(count("[selection] '" + c.action.title() + "' produced no URL — check its template"), 1u);
        }
    }
    const auto search = settings_.searchEngine().url("two words");
    settings_.setSelectionActions({SelectionAction::search()});
    select("two words");
    readShowingBar();
    bar_->press(SelectionAction::search());
    EXPECT_EQ(world().workspaceRequests().back(), SimWorld::WorkspaceRequest(SimWorld::OpenedURL{*search}));
    EXPECT_EQ(notes().find("example"), std::string::npos) << "no URL reaches the log";
}

TEST_F(SelectionControllerTest, LookUpIsOfferedOnlyWhereAProgramOpensItsAddresses) {
    EXPECT_EQ(controller_->lookUpHandler(), SelectionController::LookUpHandler::present);
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::lookUp()});
    const std::string leftOut = "[selection] " + std::string(SelectionController::lookUpUnavailable);

    world().setURLHandler("dict", std::nullopt);
    controller_->checkLookUpHandler();
    lookUpChecked();
    EXPECT_EQ(controller_->lookUpHandler(), SelectionController::LookUpHandler::absent);
    select("word");
    readShowingBar();
    EXPECT_EQ(bar_->shows.back().actions, Actions{SelectionAction::copy()});
    readShowingBar();
    EXPECT_EQ(count(leftOut), 1u) << "said once while it lasts";

    // A trigger asks again once the answer is a minute old.
    world().setURLHandler("dict", "org.example.dictionary");
    readShowingBar();
    EXPECT_EQ(bar_->shows.back().actions, Actions{SelectionAction::copy()}) << "the answer is not a minute old";
    main_.advance(platform::seconds(SelectionController::lookUpRecheckDelay));
    readShowingBar();
    lookUpChecked();
    readShowingBar();
    EXPECT_EQ(bar_->shows.back().actions, (Actions{SelectionAction::copy(), SelectionAction::lookUp()}));
    EXPECT_EQ(count(leftOut), 1u);
}

TEST_F(SelectionControllerTest, OpenInTheFileManagerShowsAFileSelectedOrAFolderAndNeverOpensIt) {
    fs::create_directories(home_.path() / "Projects");
    std::ofstream(home_.path() / "run.sh") << "#!/bin/sh\n";
    struct Case {
        std::string text;
        std::optional<SimWorld::WorkspaceRequest> request;
        std::string note;
    };
    const Case cases[] = {
        {"~/run.sh", SimWorld::Revealed{{home_.path() / "run.sh"}}, "opened a file in the file manager"},
        {"\"~/Projects/\"", SimWorld::ShownFolder{home_.path() / "Projects"}, "opened a folder in the file manager"},
        {"~/gone.txt", std::nullopt, "'Open in File Manager' — nothing is there any more"},
        {"two words", std::nullopt, "'Open in File Manager' — nothing is there any more"},
    };
    settings_.setSelectionActions({SelectionAction::copy(), SelectionAction::revealInFinder()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        select(c.text);
        readShowingBar();
        const auto requests = world().workspaceRequests().size();
        const auto noted = count("[selection] " + c.note);
        bar_->press(SelectionAction::revealInFinder());
        ASSERT_TRUE(until([&] { return count("[selection] " + c.note) == noted + 1; }));
        const auto after = world().workspaceRequests();
        if (c.request) {
            ASSERT_EQ(after.size(), requests + 1);
            EXPECT_EQ(after.back(), *c.request);
        } else {
            EXPECT_EQ(after.size(), requests);
        }
    }
}

TEST_F(SelectionControllerTest, AddToNoteHandsTheTextToTheNote) {
    settings_.setSelectionActions({SelectionAction::sendToNotepad()});
    select("remember this");
    readShowingBar();
    bar_->press(SelectionAction::sendToNotepad());  // nothing installed: nothing happens

    std::vector<std::string> sent;
    controller_->onSendToNotepad = [&](const std::string& text) { sent.push_back(text); };
    readShowingBar();
    bar_->press(SelectionAction::sendToNotepad());
    EXPECT_EQ(sent, std::vector<std::string>{"remember this"});
}

TEST_F(SelectionControllerTest, AskAIAndTranslateSendTheirInstructionAndShowTheAnswer) {
    settings_.setTranslateInto("French");
    settings_.setSelectionActions({SelectionAction::askAI(), SelectionAction::translate()});
    struct Case {
        SelectionAction action;
        std::string title;
        std::string instruction;
        std::string note;
    };
    const Case cases[] = {
        {SelectionAction::askAI(), "Ask AI",
         "Answer the user's implicit question about this text. If it is a question, answer it. If it is not, "
         "explain what it means or says, briefly.",
         "[selection] ask ai answered (10 characters)"},
        {SelectionAction::translate(), "Translate", "Translate this into French. Reply with the translation only.",
         "[selection] translate answered (10 characters)"},
    };
    select("bonjour");
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        server().enqueue({.body = anthropicReply});
        readShowingBar();
        results_->shows.clear();
        bar_->press(c.action);
        ASSERT_TRUE(until([&] { return results_->shows.size() == 2; }));
        EXPECT_EQ(answers(), (std::vector<std::string>{c.title + ": working Thinking…", c.title + ": An answer."}));
        EXPECT_EQ(count(c.note), 1u);

        ASSERT_TRUE(server().waitForRequests(++sent));
        const auto request = server().requests().back();
        EXPECT_EQ(request.target, "/v1/messages");
        EXPECT_EQ(nlohmann::json::parse(request.body),
                  ai::AIClient::body(ai::AIFamily::anthropic, ai::provider::defaultModel(ai::AIProvider::anthropic),
                                     1024, c.instruction, "bonjour"));
    }
}

TEST_F(SelectionControllerTest, TheProviderIsTheStoredOneOrElseAnthropicWithTheStoredOrDefaultModel) {
    using ai::AIProvider;
    struct Case {
        std::string stored;
        AppSettings::ModelMap models;
        std::string path;
        std::string model;
    };
    const std::string anthropic(ai::provider::rawValue(AIProvider::anthropic));
    const std::string openAI(ai::provider::rawValue(AIProvider::openAI));
    const Case cases[] = {
        {"no-such-provider", {{anthropic, "my-claude"}, {openAI, "my-gpt"}}, "/v1/messages", "my-claude"},
        {"no-such-provider", {{openAI, "my-gpt"}}, "/v1/messages", ai::provider::defaultModel(AIProvider::anthropic)},
        {openAI, {{anthropic, "my-claude"}, {openAI, "my-gpt"}}, "/v1/chat/completions", "my-gpt"},
    };
    settings_.setSelectionActions({SelectionAction::askAI()});
    select("what?");
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + " " + c.model);
        settings_.setAiProvider(c.stored);
        settings_.setAiModels(c.models);
        readShowingBar();
        bar_->press(SelectionAction::askAI());
        ASSERT_TRUE(server().waitForRequests(++sent));
        const auto request = server().requests().back();
        EXPECT_EQ(request.target, c.path);
        EXPECT_EQ(nlohmann::json::parse(request.body).at("model"), c.model);
        finishTransfers();
    }
}

TEST_F(SelectionControllerTest, AFailedRequestShowsAndNotesItsSentence) {
    settings_.setSelectionActions({SelectionAction::askAI()});
    server().enqueue({.status = 429, .body = R"({"error":{"message":"slow down"}})"});
    select("why?");
    readShowingBar();
    bar_->press(SelectionAction::askAI());
    ASSERT_TRUE(until([&] { return results_->shows.size() == 2; }));
    const std::string sentence = "Rate limited or out of credit (429): slow down";
    EXPECT_EQ(answers().back(), "Ask AI: failed " + sentence);
    EXPECT_EQ(count("[selection] ask ai failed: " + sentence), 1u);
}

TEST_F(SelectionControllerTest, AHiddenOrSupersededRequestShowsNothingWhenItsAnswerArrives) {
    settings_.setSelectionActions({SelectionAction::askAI()});
    select("what?");

    // Hidden before the answer: the panel does not come back.
    server().enqueue({.body = anthropicReply, .held = true});
    readShowingBar();
    bar_->press(SelectionAction::askAI());
    ASSERT_TRUE(server().waitForRequests(1));
    controller_->hide();
    EXPECT_FALSE(results_->isVisible());
    server().release();
    finishTransfers();
    EXPECT_EQ(answers(), std::vector<std::string>{"Ask AI: working Thinking…"});
    EXPECT_FALSE(results_->isVisible());
    EXPECT_EQ(count("ask ai answered"), 0u);

    // Asked twice: only the second answer is shown and noted.
    useNewServer();
    server().enqueue({.body = R"({"content":[{"type":"text","text":"First."}]})", .held = true});
    server().enqueue({.body = R"({"content":[{"type":"text","text":"Second one."}]})"});
    results_->shows.clear();
    readShowingBar();
    bar_->press(SelectionAction::askAI());
    ASSERT_TRUE(server().waitForRequests(1));
    readShowingBar();
    bar_->press(SelectionAction::askAI());
    server().release();
    ASSERT_TRUE(until([&] { return answers().back() == "Ask AI: Second one."; }));
    finishTransfers();
    EXPECT_EQ(answers(), (std::vector<std::string>{"Ask AI: working Thinking…", "Ask AI: working Thinking…",
                                                   "Ask AI: Second one."}));
    EXPECT_EQ(count("[selection] ask ai answered"), 1u);
    EXPECT_EQ(count("[selection] ask ai answered (11 characters)"), 1u);
}

TEST_F(SelectionControllerTest, AnAnswerNeverReplacesWhatThePanelShowsForANewerSelection) {
    settings_.setSelectionActions({SelectionAction::askAI(), SelectionAction::sum()});
    struct Case {
        const char* name;
        bool sumOnTheNewerSelection;
        std::vector<std::string> shown;
        std::size_t answeredNotes;
    };
    const Case cases[] = {
        {"a newer bar only stands beside the panel", false, {"Ask AI: working Thinking…", "Ask AI: An answer."}, 1},
        {"a sum on a newer selection stays", true, {"Ask AI: working Thinking…", "Sum of 2 numbers: 5"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answered = count("ask ai answered");
        results_->shows.clear();
        useNewServer();
        server().enqueue({.body = anthropicReply, .held = true});
        select("what is this?");
        readShowingBar();
        bar_->press(SelectionAction::askAI());
        ASSERT_TRUE(server().waitForRequests(1));

        select("2 3");
        readShowingBar();
        if (c.sumOnTheNewerSelection) bar_->press(SelectionAction::sum());
        server().release();
        finishTransfers();
        EXPECT_EQ(answers(), c.shown);
        EXPECT_TRUE(results_->isVisible());
        EXPECT_EQ(count("ask ai answered"), answered + c.answeredNotes);
    }
}

}  // namespace
}  // namespace pellory::selection
