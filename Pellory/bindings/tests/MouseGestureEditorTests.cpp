#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/MappingStore.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/bindings/MouseGestureEditor.h"
#include "Pellory/controls/StrokePad.h"
#include "Pellory/testing/ShellTestbed.h"
#include "PlatformKit/testing/ManualWork.h"

using namespace pellory;

namespace {

using D = GestureDirection;
using Status = MouseGestureEditor::Status;
using AppChoice = MouseGestureEditor::AppChoice;

Mapping mouseBinding(std::string name, std::vector<GestureDirection> strokes, std::optional<GestureScope> scope,
                     bool enabled = true) {
    return Mapping{.id = platform::UUID::random(),
                   .name = std::move(name),
                   .trigger = MouseGestureSpec{std::move(strokes)},
                   .action = ActionSpec::toggleAwake(),
                   .isEnabled = enabled,
                   .scope = std::move(scope)};
}

TEST(MouseGestureEditorStatus, ShapeThenHintThenWarning) {
    const struct {
        std::vector<GestureDirection> strokes;
        bool attempted;
        Status expected;
    } cases[] = {
        {{D::right}, false, Status::shape},
        {{D::right}, true, Status::shape},
        {{}, false, Status::hint},
        {{}, true, Status::notRecognised},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MouseGestureEditor::status(c.strokes, c.attempted), c.expected)
            << c.strokes.size() << " strokes, attempted " << c.attempted;
}

TEST(MouseGestureEditorConflict, ComparesShapeScopeAndState) {
    const auto browser = GestureScope::app("org.example.Browser", "Browser");
    const auto self = mouseBinding("Self", {D::left}, GestureScope::everywhere());
    const struct {
        const char* what;
        std::vector<GestureDirection> strokes;
        GestureScope scope;
        std::vector<Mapping> others;
        std::optional<std::string> expected;
    } cases[] = {
        {"same shape, both everywhere",
         {D::left},
         GestureScope::everywhere(),
         {mouseBinding("A", {D::left}, GestureScope::everywhere())},
         "A"},
        {"no scope counts as everywhere",
         {D::left},
         GestureScope::everywhere(),
         {mouseBinding("A", {D::left}, std::nullopt)},
         "A"},
        {"everywhere and one app", {D::left}, browser, {mouseBinding("A", {D::left}, std::nullopt)}, std::nullopt},
        {"one app and everywhere",
         {D::left},
         GestureScope::everywhere(),
         {mouseBinding("A", {D::left}, browser)},
         std::nullopt},
        {"the same app", {D::left}, browser, {mouseBinding("A", {D::left}, browser)}, "A"},
        {"same identifier, other name",
         {D::left},
         browser,
         {mouseBinding("A", {D::left}, GestureScope::app("org.example.Browser", "Web"))},
         std::nullopt},
        {"disabled",
         {D::left},
         GestureScope::everywhere(),
         {mouseBinding("A", {D::left}, std::nullopt, false)},
         std::nullopt},
        {"other shape",
         {D::left, D::up},
         GestureScope::everywhere(),
         {mouseBinding("A", {D::left}, std::nullopt)},
         std::nullopt},
        {"strokes in another order",
         {D::up, D::left},
         GestureScope::everywhere(),
         {mouseBinding("A", {D::left, D::up}, std::nullopt)},
         std::nullopt},
        {"no shape", {}, GestureScope::everywhere(), {mouseBinding("A", {}, std::nullopt)}, std::nullopt},
        {"too many strokes",
         {D::left, D::up, D::right, D::down},
         GestureScope::everywhere(),
         {mouseBinding("A", {D::left, D::up, D::right, D::down}, std::nullopt)},
         std::nullopt},
        {"the first in the store's order",
         {D::left},
         GestureScope::everywhere(),
         {mouseBinding("A", {D::left}, std::nullopt, false), mouseBinding("B", {D::left}, std::nullopt),
          mouseBinding("C", {D::left}, std::nullopt)},
         "B"},
        {"never itself", {D::left}, GestureScope::everywhere(), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto mappings = c.others;
        mappings.insert(mappings.begin(), self);
        const auto* found = MouseGestureEditor::conflicting(c.strokes, c.scope, self.id, mappings);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.expected) << c.what;
    }
}

TEST(MouseGestureEditorApps, OnePerIdentifierWithANameSortedByNameWithoutCase) {
    using App = platform::RunningApplication;
    const std::vector<App> running{
        {.processIdentifier = 1, .bundleIdentifier = "org.example.zed", .localizedName = "zed"},
        {.processIdentifier = 2, .bundleIdentifier = std::nullopt, .localizedName = "Nameless"},
        {.processIdentifier = 3, .bundleIdentifier = "org.example.alpha", .localizedName = "Alpha"},
        {.processIdentifier = 4, .bundleIdentifier = "org.example.noname", .localizedName = std::nullopt},
        {.processIdentifier = 5, .bundleIdentifier = "org.example.zed", .localizedName = "zed"},
        {.processIdentifier = 6, .bundleIdentifier = "org.example.beta", .localizedName = "beta"},
        {.processIdentifier = 7, .bundleIdentifier = "org.example.alpha2", .localizedName = "ALPHA"},
    };
    EXPECT_EQ(MouseGestureEditor::currentApps(running), (std::vector<AppChoice>{{"org.example.alpha", "Alpha"},
                                                                                {"org.example.alpha2", "ALPHA"},
                                                                                {"org.example.beta", "beta"},
                                                                                {"org.example.zed", "zed"}}));
}

class MouseGestureEditorTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    MouseGestureEditorTest() {
        coordinator = makeCoordinator();
        environment = environmentOf(coordinator);
        store().setMappings({});
    }
    ~MouseGestureEditorTest() override {
        editor.reset();
        main.runUntilIdle();
        environment = {};
        coordinator.reset();
    }

    MappingStore& store() { return *environment.store; }
    MouseGestureEngine& engine() { return *coordinator->inputEngines()->mouseGestures(); }

    MouseGestureEditor& open(const Mapping& mapping, bool isNew) {
        // The picker's running apps are read off the main thread.
        platform::testing::ManualWork work;
        editor = std::make_unique<MouseGestureEditor>(mapping, isNew, environment, nullptr);
        editor->show();
        work.runAll();
        settleWorkers();
        return *editor;
    }
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = editor->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }
    bool shows(const char* name) { return find(name)->isVisibleTo(editor.get()); }
    // A right-button drag across the pad through `path` (pad coordinates, y down).
    void draw(const std::vector<QPoint>& path) {
        auto* pad = editor->pad();
        QTest::mousePress(pad, Qt::RightButton, {}, path.front());
        for (std::size_t i = 1; i < path.size(); ++i) {
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(pad, path[i - 1] + (path[i] - path[i - 1]) * step / 10);
        }
        QTest::mouseRelease(pad, Qt::RightButton, {}, path.back());
    }
    QPushButton* confirm() { return editor->confirmButton(); }
    void choose(const QString& appName) {
        auto* applies = find<QComboBox>("applies");
        const int index = applies->findText(appName);
        ASSERT_GE(index, 0) << appName.toStdString();
        applies->setCurrentIndex(index);
        applies->activated(index);
    }

    std::shared_ptr<AppCoordinator> coordinator;
    ViewEnvironment environment;
    std::unique_ptr<MouseGestureEditor> editor;
};

// A sheet closed before the running apps were read takes no answer: the reading runs, lands on
// the main queue and finds nobody to fill.
TEST_F(MouseGestureEditorTest, ASheetClosedBeforeItsAppsAreReadTakesNoAnswer) {
    sim.world().addApp("com.example.mail", "Mail");
    // Only the apps' reading is held: the sheet's action editor may also have a library loaded.
    platform::testing::ManualWork work({"com.veskor.pellory.gesture-editor.apps"});
    editor = std::make_unique<MouseGestureEditor>(mouseBinding("", {}, std::nullopt), true, environment, nullptr);
    editor->show();
    EXPECT_EQ(work.pendingQueues(), std::vector<std::string>{"com.veskor.pellory.gesture-editor.apps"});
    editor.reset();
    work.runAll();
    main.runUntilIdle();
    EXPECT_EQ(work.pending(), 0u);
}

TEST_F(MouseGestureEditorTest, ANewBindingWaitsForAShapeAndTheStatusFollowsTheDrawing) {
    open(mouseBinding("", {}, std::nullopt), true);
    EXPECT_EQ(confirm()->text(), "Add");
    EXPECT_FALSE(confirm()->isEnabled());
    EXPECT_TRUE(shows("stroke-hint"));
    EXPECT_EQ(find<QLabel>("stroke-hint")->text(), "Hold the right button and draw the shape here.");
    EXPECT_FALSE(find<QPushButton>("clear")->isEnabled());

    draw({{100, 100}, {100, 20}, {300, 20}});
    EXPECT_TRUE(shows("shape-symbols"));
    EXPECT_FALSE(shows("stroke-hint"));
    EXPECT_EQ(find<QLabel>("shape-symbols")->text(), "↑→");
    EXPECT_EQ(find<QLabel>("shape-spelled-out")->text(), "up, then right");
    EXPECT_TRUE(confirm()->isEnabled());
    EXPECT_TRUE(find<QPushButton>("clear")->isEnabled());

    // Long enough to mean something, too short to be a shape: the earlier shape is dropped.
    draw({{100, 60}, {120, 60}});
    EXPECT_TRUE(shows("stroke-not-recognised"));
    EXPECT_EQ(find<QLabel>("stroke-not-recognised")->text(), "Not recognised — draw it larger and straighter.");
    EXPECT_FALSE(confirm()->isEnabled());
    EXPECT_TRUE(find<QPushButton>("clear")->isEnabled());
    EXPECT_FALSE(editor->pad()->points().empty());

    QTest::mouseClick(find<QPushButton>("clear"), Qt::LeftButton);
    EXPECT_TRUE(shows("stroke-hint"));
    EXPECT_TRUE(editor->pad()->points().empty());
    EXPECT_FALSE(find<QPushButton>("clear")->isEnabled());

    // A right click without movement brings the hint back after a shape.
    draw({{100, 60}, {300, 60}});
    EXPECT_TRUE(confirm()->isEnabled());
    QTest::mouseClick(editor->pad(), Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_TRUE(shows("stroke-hint"));
    EXPECT_FALSE(confirm()->isEnabled());
    EXPECT_FALSE(find<QPushButton>("clear")->isEnabled());
}

TEST_F(MouseGestureEditorTest, EditingShowsTheStoredShapeAtOnceOnABlankPad) {
    const auto stored = mouseBinding("Back", {D::left}, GestureScope::everywhere());
    store().setMappings({stored});
    open(stored, false);
    EXPECT_EQ(confirm()->text(), "Save");
    EXPECT_TRUE(confirm()->isEnabled());
    EXPECT_EQ(find<QLabel>("shape-symbols")->text(), "←");
    EXPECT_TRUE(editor->pad()->points().empty());
    EXPECT_EQ(find<QLineEdit>("name")->text(), "Back");
    // The binding being edited never conflicts with itself.
    EXPECT_FALSE(shows("conflict"));
}

TEST_F(MouseGestureEditorTest, AConflictNamesTheOtherBindingAndNeverBlocksAdd) {
    auto unnamed = mouseBinding("", {D::right}, std::nullopt);
    store().setMappings({mouseBinding("Forward", {D::left}, std::nullopt), unnamed});
    open(mouseBinding("", {}, std::nullopt), true);
    EXPECT_FALSE(shows("conflict"));
    draw({{100, 60}, {300, 60}});
    ASSERT_TRUE(shows("conflict"));
    EXPECT_EQ(find<QLabel>("conflict-text")->text(),
              "Already used by “" + QString::fromStdString(unnamed.action.displayString()) + "”.");
    EXPECT_TRUE(confirm()->isEnabled());
    draw({{300, 60}, {100, 60}});
    EXPECT_EQ(find<QLabel>("conflict-text")->text(), "Already used by “Forward”.");

    // The sheet follows the store while it is open.
    store().setMappings({});
    main.runUntilIdle();
    EXPECT_FALSE(shows("conflict"));
    store().setMappings({mouseBinding("Later", {D::left}, GestureScope::everywhere())});
    main.runUntilIdle();
    EXPECT_TRUE(shows("conflict"));
    EXPECT_EQ(find<QLabel>("conflict-text")->text(), "Already used by “Later”.");
}

TEST_F(MouseGestureEditorTest, AddAppendsWithAnExplicitScope) {
    sim.world().addApp("org.example.Browser", "Browser");
    sim.world().addApp("org.example.Mail", "mail");
    const auto first = mouseBinding("First", {D::up}, std::nullopt);
    store().setMappings({first});

    const struct {
        const char* what;
        std::optional<QString> pick;
        GestureScope expected;
    } cases[] = {
        {"untouched picker", std::nullopt, GestureScope::everywhere()},
        {"an app", "Browser", GestureScope::app("org.example.Browser", "Browser")},
        {"everywhere again", "Everywhere", GestureScope::everywhere()},
    };
    for (const auto& c : cases) {
        store().setMappings({first});
        const auto draft = mouseBinding("", {}, std::nullopt);
        open(draft, true);
        const std::vector<std::string> names{"Everywhere", "", "Browser", "mail"};
        auto* applies = find<QComboBox>("applies");
        std::vector<std::string> shown;
        for (int i = 0; i < applies->count(); ++i) shown.push_back(applies->itemText(i).toStdString());
        EXPECT_EQ(shown, names) << c.what;
        if (c.pick) {
            if (*c.pick == "Everywhere") choose("Browser");
            choose(*c.pick);
        }
        QTest::keyClicks(find<QLineEdit>("name"), "Mine");
        draw({{100, 60}, {300, 60}});
        confirm()->click();
        EXPECT_FALSE(editor->isVisible()) << c.what;
        ASSERT_EQ(store().mappings().size(), 2u) << c.what;
        const auto& added = store().mappings().back();
        EXPECT_EQ(added.id, draft.id) << c.what;
        EXPECT_EQ(added.name, "Mine") << c.what;
        EXPECT_EQ(added.trigger, Trigger(MouseGestureSpec{{D::right}})) << c.what;
        EXPECT_EQ(added.scope, c.expected) << c.what;
    }
}

TEST_F(MouseGestureEditorTest, SaveReplacesInPlaceAndKeepsTheScopeOfAnAppThatIsNotRunning) {
    const auto gone = GestureScope::app("org.example.Gone", "Gone");
    const auto edited = mouseBinding("Edited", {D::left}, gone);
    const auto after = mouseBinding("After", {D::down}, std::nullopt);
    store().setMappings({edited, after});
    open(edited, false);
    EXPECT_EQ(find<QComboBox>("applies")->currentIndex(), -1);
    draw({{100, 20}, {100, 100}, {300, 100}});
    confirm()->click();
    ASSERT_EQ(store().mappings().size(), 2u);
    auto expected = edited;
    expected.trigger = MouseGestureSpec{{D::down, D::right}};
    EXPECT_EQ(store().mappings()[0], expected);
    EXPECT_EQ(store().mappings()[1], after);
}

TEST_F(MouseGestureEditorTest, CancelLeavesTheStoreAlone) {
    const auto stored = mouseBinding("Back", {D::left}, std::nullopt);
    store().setMappings({stored});
    open(stored, false);
    draw({{100, 60}, {300, 60}});
    editor->cancelButton()->click();
    EXPECT_EQ(store().mappings(), std::vector<Mapping>{stored});
}

TEST_F(MouseGestureEditorTest, TheEngineStandsDownOnlyWhileTheSheetIsShown) {
    EXPECT_FALSE(engine().isSuspended());
    open(mouseBinding("", {}, std::nullopt), true);
    EXPECT_TRUE(engine().isSuspended());
    editor->cancelButton()->click();
    EXPECT_FALSE(engine().isSuspended());
    editor->show();
    EXPECT_TRUE(engine().isSuspended());
    editor.reset();
    EXPECT_FALSE(engine().isSuspended());
}

}  // namespace
