// The trackpad gesture editor over a launched coordinator: what it shows of a gesture, what it
// saves, what it warns of, the Try It row fed by the sim trackpad, and the engine's suspension.
#include <QAbstractButton>
#include <QButtonGroup>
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
#include "Pellory/app/InputEngines.h"
#include "Pellory/bindings/GestureEditor.h"
#include "Pellory/bindings/tests/TrackpadFixture.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "gestures/GestureEngine.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;
using gesturetest::gestureMapping;
using gesturetest::spec;

namespace {

constexpr auto up = GestureDirection::up;
constexpr auto down = GestureDirection::down;
constexpr auto left = GestureDirection::left;
constexpr auto right = GestureDirection::right;
constexpr auto expand = GestureDirection::expand;
constexpr auto contract = GestureDirection::contract;

TEST(GestureEditorKinds, EachKindOffersItsDirectionsWithTheirLabelsAndStartsAtItsFirstChoice) {
    const struct {
        GestureKind kind;
        std::vector<GestureDirection> directions;
        std::vector<QString> labels;
        std::optional<GestureDirection> onChange;
    } cases[] = {
        {GestureKind::swipe, {up, down, left, right}, {"Up", "Down", "Left", "Right"}, up},
        {GestureKind::tap, {}, {}, std::nullopt},
        {GestureKind::pinch, {expand, contract}, {"Spread apart", "Pinch together"}, contract},
        {GestureKind::rotate, {expand, contract}, {"Clockwise", "Counter-clockwise"}, contract},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.kind)));
        EXPECT_EQ(GestureEditor::availableDirections(c.kind), c.directions);
        std::vector<QString> labels;
        for (auto direction : c.directions) labels.push_back(GestureEditor::label(direction, c.kind));
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(GestureEditor::directionOnChangeTo(c.kind), c.onChange);
    }
    // Every other pair is the direction's name, capitalised.
    EXPECT_EQ(GestureEditor::label(up, GestureKind::pinch), "Up");
    EXPECT_EQ(GestureEditor::label(expand, GestureKind::swipe), "Expand");
    EXPECT_EQ(GestureEditor::label(contract, GestureKind::tap), "Contract");
}

class GestureEditorTest : public trackpadtests::TrackpadTest {
protected:
    GestureEditorTest() { coordinator->store()->replaceAll({}); }

    std::unique_ptr<GestureEditor> open(const Mapping& mapping, bool isNew) {
        auto editor = std::make_unique<GestureEditor>(mapping, isNew, environment, nullptr);
        editor->show();
        main.runUntilIdle();
        return editor;
    }
    // A binding the store does not hold yet, its trigger not a trackpad gesture.
    static Mapping fresh() {
        return Mapping{platform::UUID::random(),  "",   Trigger(MouseGestureSpec{}),
                       ActionSpec::toggleAwake(), true, std::nullopt};
    }

    int checkedFingers(const GestureEditor& editor) {
        for (int count : {3, 4, 5})
            if (find<QAbstractButton>(&editor, ("fingers-" + std::to_string(count)).c_str())->isChecked()) return count;
        return 0;
    }
    QString kindShown(const GestureEditor& editor) { return find<QComboBox>(&editor, "gesture-kind")->currentText(); }
    // Empty while the picker is hidden.
    QString directionShown(const GestureEditor& editor) {
        auto* picker = find<QComboBox>(&editor, "direction");
        return picker->isVisibleTo(&editor) ? picker->currentText() : QString();
    }
    void chooseKind(GestureEditor& editor, GestureKind kind) {
        auto* picker = find<QComboBox>(&editor, "gesture-kind");
        picker->activated(picker->findText(TextStyle::text(displayName(kind))));
    }
    void chooseDirection(GestureEditor& editor, const QString& label) {
        auto* picker = find<QComboBox>(&editor, "direction");
        picker->activated(picker->findText(label));
    }
    // Empty while no warning shows.
    QString warning(const GestureEditor& editor, const char* which) {
        const std::string box = which;
        if (!find<QWidget>(&editor, box.c_str())->isVisibleTo(&editor)) return {};
        return find<QLabel>(&editor, (box + "-text").c_str())->text();
    }
    QLabel* detection(const GestureEditor& editor) { return find<QLabel>(&editor, "detection"); }
    static bool isGreen(const QLabel* label) {
        return label->palette().color(label->foregroundRole()) == TextStyle::green();
    }
    bool isSuspended() { return engines().gestures()->isSuspended(); }
};

TEST_F(GestureEditorTest, ANewBindingStartsAtThreeFingersSwipeUpAndAKindChangeSetsTheDirection) {
    auto editor = open(fresh(), true);
    EXPECT_EQ(checkedFingers(*editor), 3);
    EXPECT_EQ(kindShown(*editor), "Swipe");
    EXPECT_EQ(directionShown(*editor), "Up");
    EXPECT_EQ(editor->confirmButton()->text(), "Add");

    find<QAbstractButton>(editor.get(), "fingers-4")->click();
    const struct {
        GestureKind kind;
        QString shown;
        std::optional<GestureDirection> direction;
    } steps[] = {
        {GestureKind::tap, "", std::nullopt},
        {GestureKind::swipe, "Up", up},
        {GestureKind::rotate, "Counter-clockwise", contract},
        {GestureKind::pinch, "Pinch together", contract},
        {GestureKind::swipe, "Up", up},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(name(step.kind)));
        chooseKind(*editor, step.kind);
        EXPECT_EQ(kindShown(*editor), TextStyle::text(displayName(step.kind)));
        EXPECT_EQ(directionShown(*editor), step.shown);
        EXPECT_EQ(editor->spec(), spec(4, step.kind, step.direction)) << "the finger count stays";
        EXPECT_EQ(checkedFingers(*editor), 4);
    }

    // Choosing the kind already chosen is no change: the direction stays.
    chooseDirection(*editor, "Left");
    chooseKind(*editor, GestureKind::swipe);
    EXPECT_EQ(editor->spec(), spec(4, GestureKind::swipe, left));
    EXPECT_EQ(directionShown(*editor), "Left");
}

TEST_F(GestureEditorTest, AStoredGestureOpensAsStoredAndIsSavedUnchangedWithoutAnEdit) {
    const struct {
        GestureSpec stored;
        int fingers;  // the segment checked, 0 for none
        QString kind;
        QString direction;
    } cases[] = {
        // A swipe without a direction shows the first one but keeps none.
        {spec(3, GestureKind::swipe), 3, "Swipe", "Up"},
        {spec(7, GestureKind::swipe, left), 0, "Swipe", "Left"},
        {spec(4, GestureKind::rotate, expand), 4, "Rotate", "Clockwise"},
        {spec(5, GestureKind::pinch, contract), 5, "Pinch", "Pinch together"},
        {spec(5, GestureKind::tap), 5, "Tap", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.displayString());
        const Mapping stored = gestureMapping(c.stored, "Stored");
        coordinator->store()->replaceAll({stored});
        auto editor = open(stored, false);
        EXPECT_EQ(checkedFingers(*editor), c.fingers);
        EXPECT_EQ(kindShown(*editor), c.kind);
        EXPECT_EQ(directionShown(*editor), c.direction);
        EXPECT_EQ(editor->confirmButton()->text(), "Save");
        ASSERT_TRUE(editor->confirmButton()->isEnabled());
        editor->confirmButton()->click();
        EXPECT_EQ(coordinator->store()->mappings(), std::vector<Mapping>{stored});
    }
}

TEST_F(GestureEditorTest, SavingAddsOrReplacesTheWholeDraftAndNeverTouchesTheScope) {
    const auto scope = GestureScope::app("org.example.Browser", "Browser");
    Mapping first = gestureMapping(spec(3, GestureKind::swipe, up), "First");
    Mapping second = gestureMapping(spec(3, GestureKind::tap), "Second", ActionSpec::toggleAwake(), false);
    second.scope = scope;
    coordinator->store()->replaceAll({first, second});

    // Cancel writes nothing.
    auto editor = open(second, false);
    find<QAbstractButton>(editor.get(), "fingers-4")->click();
    editor->cancelButton()->click();
    EXPECT_EQ(coordinator->store()->mappings(), (std::vector<Mapping>{first, second}));

    // Save replaces in place: the new gesture and name, the rest as it was.
    editor = open(second, false);
    find<QAbstractButton>(editor.get(), "fingers-4")->click();
    QTest::keyClicks(find<QLineEdit>(editor.get(), "name"), " renamed");
    editor->confirmButton()->click();
    Mapping saved = second;
    saved.name = "Second renamed";
    saved.trigger = Trigger(spec(4, GestureKind::tap));
    EXPECT_EQ(coordinator->store()->mappings(), (std::vector<Mapping>{first, saved}));
    EXPECT_FALSE(editor->isVisible());

    // Add appends, with the scope the new binding came with.
    Mapping added = fresh();
    added.scope = scope;
    editor = open(added, true);
    editor->confirmButton()->click();
    added.trigger = Trigger(spec(3, GestureKind::swipe, up));
    EXPECT_EQ(coordinator->store()->mappings(), (std::vector<Mapping>{first, saved, added}));
}

TEST_F(GestureEditorTest, AnotherEnabledBindingWithTheSameGestureWarnsWhateverItsScope) {
    const auto threeUp = spec(3, GestureKind::swipe, up);
    Mapping mission = gestureMapping(threeUp, "Mission");
    mission.scope = GestureScope::app("org.example.Browser", "Browser");
    const Mapping unnamed = gestureMapping(threeUp, "", ActionSpec::window(WindowCommand::maximize));
    const Mapping off = gestureMapping(threeUp, "Off", ActionSpec::toggleAwake(), false);
    const Mapping later = gestureMapping(threeUp, "Later");
    const struct {
        const char* what;
        std::vector<Mapping> stored;
        std::optional<Mapping> edited;  // none: a new binding
        QString warning;
    } cases[] = {
        {"a disabled binding does not count", {off}, std::nullopt, ""},
        {"an app's binding counts everywhere", {off, mission}, std::nullopt, "Already used by “Mission”."},
        {"without a name its action stands",
         {unnamed},
         std::nullopt,
         QString::fromStdString("Already used by “" + unnamed.action.displayString() + "”.")},
        {"the first in store order", {mission, later}, std::nullopt, "Already used by “Mission”."},
        {"editing a binding never reports itself", {mission}, mission, ""},
        {"but does report the others", {later, mission}, mission, "Already used by “Later”."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        coordinator->store()->replaceAll(c.stored);
        auto editor = open(c.edited.value_or(fresh()), !c.edited);
        EXPECT_EQ(warning(*editor, "binding-conflict"), c.warning);
        EXPECT_TRUE(editor->confirmButton()->isEnabled()) << "a conflict only warns";
    }

    // The warning follows the gesture being edited and the store while the sheet is open.
    coordinator->store()->replaceAll({mission});
    auto editor = open(fresh(), true);
    find<QAbstractButton>(editor.get(), "fingers-4")->click();
    EXPECT_EQ(warning(*editor, "binding-conflict"), "");
    coordinator->store()->add(gestureMapping(spec(4, GestureKind::swipe, up), "Four"));
    EXPECT_EQ(warning(*editor, "binding-conflict"), "Already used by “Four”.");
}

TEST_F(GestureEditorTest, AGestureTheDesktopKeepsWarnsWithItsFeatureAndAdvice) {
    const std::string advice =
        "The desktop keeps this gesture for itself and has no setting to turn it off, so use a different finger count.";
    {
        platform::testing::ScopedEnvironment gnome({{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"}});
        auto editor = open(fresh(), true);
        EXPECT_EQ(warning(*editor, "system-conflict"),
                  QString::fromStdString("The desktop uses this for Activities overview. " + advice));
        chooseDirection(*editor, "Left");
        EXPECT_EQ(warning(*editor, "system-conflict"),
                  QString::fromStdString("The desktop uses this for Switching workspaces. " + advice));
        chooseKind(*editor, GestureKind::tap);
        EXPECT_EQ(warning(*editor, "system-conflict"), "");
        EXPECT_TRUE(editor->confirmButton()->isEnabled());
    }
    // On a desktop whose gestures are not known nothing is claimed.
    platform::testing::ScopedEnvironment other({{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}});
    auto editor = open(fresh(), true);
    EXPECT_EQ(warning(*editor, "system-conflict"), "");
}

TEST_F(GestureEditorTest, TryItShowsTheLastRecognisedGestureAndUseThisAdoptsIt) {
    play(gesturetest::swipe(4, -0.1, 0));
    ASSERT_TRUE(engines().lastGesture());

    auto editor = open(fresh(), true);
    auto* useThis = find<QPushButton>(editor.get(), "use-this");
    EXPECT_EQ(detection(*editor)->text(), "Perform a gesture on the trackpad…") << "the row starts empty";
    EXPECT_FALSE(useThis->isEnabled());
    EXPECT_EQ(engines().lastGesture(), std::nullopt);

    play(trackpadtests::spread(4));
    ASSERT_EQ(engines().lastGesture(), spec(4, GestureKind::pinch, expand));
    EXPECT_EQ(detection(*editor)->text(), "Detected: 4-finger pinch expand");
    EXPECT_FALSE(isGreen(detection(*editor)));
    EXPECT_EQ(detection(*editor)->foregroundRole(), QPalette::PlaceholderText);
    ASSERT_TRUE(useThis->isEnabled());

    useThis->click();
    EXPECT_EQ(editor->spec(), spec(4, GestureKind::pinch, expand));
    EXPECT_EQ(checkedFingers(*editor), 4);
    EXPECT_EQ(kindShown(*editor), "Pinch");
    EXPECT_EQ(directionShown(*editor), "Spread apart");
    EXPECT_TRUE(isGreen(detection(*editor)));

    // Editing the gesture away from what was detected takes the green back.
    find<QAbstractButton>(editor.get(), "fingers-5")->click();
    EXPECT_FALSE(isGreen(detection(*editor)));
}

TEST_F(GestureEditorTest, WhileShownTheTrackpadEngineRunsNoBindingAndItRunsAgainOnceTheSheetGoes) {
    const Mapping bound =
        gestureMapping(spec(3, GestureKind::swipe, right), "Right half", ActionSpec::window(WindowCommand::rightHalf));
    coordinator->store()->replaceAll({bound});
    const auto untouched = pellory::testing::rect(100, 100, 800, 600);
    const auto moved = pellory::testing::rect(720, 0, 720, 875);

    const struct {
        const char* how;
        void (*close)(std::unique_ptr<GestureEditor>&);
    } ways[] = {
        {"Cancel", [](std::unique_ptr<GestureEditor>& editor) { editor->cancelButton()->click(); }},
        {"Save", [](std::unique_ptr<GestureEditor>& editor) { editor->confirmButton()->click(); }},
        {"Escape", [](std::unique_ptr<GestureEditor>& editor) { QTest::keyClick(editor.get(), Qt::Key_Escape); }},
        {"destroyed while shown", [](std::unique_ptr<GestureEditor>& editor) { editor.reset(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        sim.world().setWindowFrame(window, untouched);
        auto editor = open(bound, false);
        EXPECT_TRUE(isSuspended());
        play(gesturetest::swipe(3, 0.1, 0));
        EXPECT_EQ(sim.world().windowFrame(window), untouched);
        EXPECT_EQ(detection(*editor)->text(), "Detected: 3-finger swipe right");

        way.close(editor);
        EXPECT_FALSE(isSuspended());
        play(gesturetest::swipe(3, 0.1, 0));
        EXPECT_EQ(sim.world().windowFrame(window), moved);
    }
    EXPECT_NE(notes().find("not run — the gesture editor is open"), std::string::npos);
}

TEST_F(GestureEditorTest, IsLegibleInEachLookAndSizeWithEveryRowShowing) {
    platform::testing::ScopedEnvironment gnome({{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"}});
    coordinator->store()->replaceAll({gestureMapping(spec(3, GestureKind::swipe, up), "Overview")});
    for (const auto& look : pellory::testing::looks) {
        SCOPED_TRACE(look.name);
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        auto editor = open(fresh(), true);
        play(gesturetest::swipe(4, -0.1, 0));
        ASSERT_NE(warning(*editor, "system-conflict"), "");
        ASSERT_NE(warning(*editor, "binding-conflict"), "");
        pellory::testing::settle(editor.get());
        EXPECT_EQ(pellory::testing::clippedTexts(editor.get()), std::vector<std::string>{});
        EXPECT_EQ(pellory::testing::illegibleInk(editor.get()), std::vector<std::string>{});
        pellory::testing::saveScreenshot(editor.get(), std::string("gesture-editor-") + look.name);
    }
}

}  // namespace
