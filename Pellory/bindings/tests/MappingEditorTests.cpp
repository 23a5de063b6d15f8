#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/MappingStore.h"
#include "Pellory/bindings/ActionKind.h"
#include "Pellory/bindings/MappingEditor.h"
#include "Pellory/controls/HotkeyRecorderField.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/files/Files.h"

namespace pellory {
namespace {

constexpr std::uint16_t keyK = 40;
constexpr std::uint16_t keyJ = 38;
const Modifiers optionCommand{Modifiers::option, Modifiers::command};
const HotkeySpec optionCommandK{keyK, optionCommand};

Mapping shortcut(std::string name, std::optional<HotkeySpec> spec, bool enabled = true,
                 std::optional<GestureScope> scope = std::nullopt,
                 ActionSpec action = ActionSpec::window(WindowCommand::leftHalf)) {
    Trigger trigger = spec ? Trigger(*spec) : Trigger(GestureSpec{3, GestureKind::swipe, GestureDirection::up});
    return Mapping{platform::UUID::random(), std::move(name), trigger, std::move(action), enabled, std::move(scope)};
}

class MappingEditorTest : public ::testing::Test, protected testing::ShellTestbed {
protected:
    MappingEditorTest() {
        coordinator = makeCoordinator();
        environment = environmentOf(coordinator);
    }
    ~MappingEditorTest() override {
        sheet.reset();
        main.runUntilIdle();
        environment = {};
        coordinator.reset();
    }

    MappingStore& store() { return *environment.store; }
    MappingEditor& open(const Mapping& mapping, bool isNew) {
        sheet = std::make_unique<MappingEditor>(mapping, isNew, environment, nullptr);
        sheet->show();
        QApplication::processEvents();
        return *sheet;
    }
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }
    QPushButton* recordButton() {
        return find<HotkeyRecorderField>("shortcut")->findChild<QPushButton*>("recordButton");
    }
    // The warning as the user sees it: nothing unless it is shown.
    std::optional<std::string> warning() {
        if (!find("conflict-warning")->isVisibleTo(sheet.get())) return std::nullopt;
        return find<QLabel>("conflict-text")->text().toStdString();
    }
    void record(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(recordButton(), Qt::LeftButton);
        QTest::keyClick(sheet->windowHandle(), key, modifiers);
    }
    std::string storedFile() {
        return platform::files::readFile(store().fileURL(), platform::files::largestOwnFile).value_or("");
    }

    std::shared_ptr<AppCoordinator> coordinator;
    ViewEnvironment environment;
    std::unique_ptr<MappingEditor> sheet;
};

TEST_F(MappingEditorTest, TheWarningNamesTheFirstOtherEnabledBindingAndNeverBlocks) {
    const auto editorScope = GestureScope::app("org.example.Editor", "Editor");
    const auto unnamedAction = ActionSpec::window(WindowCommand::maximize);
    const struct {
        const char* what;
        std::vector<Mapping> others;
        std::optional<HotkeySpec> combination;
        std::optional<std::string> warning;
        bool confirms;
    } cases[] = {
        {"no combination", {shortcut("Tile", optionCommandK)}, std::nullopt, std::nullopt, false},
        {"no other binding", {shortcut("Tile", HotkeySpec{keyJ, optionCommand})}, optionCommandK, std::nullopt, true},
        {"a disabled one", {shortcut("Tile", optionCommandK, false)}, optionCommandK, std::nullopt, true},
        {"one limited to an app",
         {shortcut("Tile", optionCommandK, true, editorScope)},
         optionCommandK,
         "Already used by “Tile”. The earlier mapping wins.",
         true},
        {"the first of several",
         {shortcut("Off", optionCommandK, false), shortcut("First", optionCommandK),
          shortcut("Second", optionCommandK)},
         optionCommandK,
         "Already used by “First”. The earlier mapping wins.",
         true},
        {"an unnamed one",
         {shortcut("", optionCommandK, true, std::nullopt, unnamedAction)},
         optionCommandK,
         "Already used by “" + unnamedAction.displayString() + "”. The earlier mapping wins.",
         true},
        {"a bare key",
         {},
         HotkeySpec{keyK, Modifiers{}},
         "Add Ctrl, Alt or Super. A shortcut without one would capture ordinary typing.",
         false},
    };
    for (const auto& c : cases) {
        auto edited = shortcut("Edited", c.combination);
        auto list = c.others;
        list.push_back(edited);
        store().replaceAll(list);
        open(edited, false);
        EXPECT_EQ(sheet->hotkey(), c.combination) << c.what;
        EXPECT_EQ(recordButton()->text().toStdString(),
                  c.combination ? c.combination->displayString() : "Click to record")
            << c.what;
        EXPECT_EQ(warning(), c.warning) << c.what;
        EXPECT_EQ(sheet->confirmButton()->isEnabled(), c.confirms) << c.what;
    }
}

TEST_F(MappingEditorTest, ANewShortcutIsAddedOnlyOnceAValidCombinationIsRecorded) {
    store().replaceAll({shortcut("Tile", optionCommandK)});
    // Whatever the new binding's trigger holds, the combination starts empty.
    const auto fresh = shortcut("", HotkeySpec{keyJ, optionCommand});
    open(fresh, true);
    EXPECT_EQ(sheet->hotkey(), std::nullopt);
    EXPECT_EQ(recordButton()->text(), "Click to record");
    EXPECT_EQ(sheet->confirmButton()->text(), "Add");
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    record(Qt::Key_K, Qt::NoModifier);  // refused: a bare key would capture typing
    EXPECT_EQ(sheet->hotkey(), std::nullopt);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    QTest::keyClick(sheet->windowHandle(), Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(sheet->hotkey(), optionCommandK);
    EXPECT_EQ(warning(), "Already used by “Tile”. The earlier mapping wins.");
    ASSERT_TRUE(sheet->confirmButton()->isEnabled());

    QTest::keyClicks(find<QLineEdit>("name"), "Mine ");
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    ASSERT_EQ(store().mappings().size(), 2u);
    const Mapping& added = store().mappings().back();
    EXPECT_EQ(added.id, fresh.id);
    EXPECT_EQ(added.name, "Mine ");
    EXPECT_EQ(added.trigger, Trigger(optionCommandK));
    EXPECT_EQ(added.isEnabled, fresh.isEnabled);
}

TEST_F(MappingEditorTest, SavingAGestureBindingAsAShortcutKeepsItsPlace) {
    const auto gesture = shortcut("Swipe", std::nullopt);
    store().replaceAll({shortcut("A", HotkeySpec{keyJ, optionCommand}), gesture, shortcut("C", std::nullopt)});
    open(gesture, false);
    EXPECT_EQ(sheet->confirmButton()->text(), "Save");
    EXPECT_EQ(recordButton()->text(), "Click to record");
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    record(Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_EQ(store().mappings().size(), 3u);
    EXPECT_EQ(store().mappings()[1].id, gesture.id);
    EXPECT_EQ(store().mappings()[1].trigger, Trigger(optionCommandK));
    EXPECT_EQ(store().mappings()[1].scope, gesture.scope);
}

TEST_F(MappingEditorTest, ClearingTheCombinationHidesTheWarningAndDisablesSave) {
    const auto edited = shortcut("Edited", optionCommandK);
    store().replaceAll({shortcut("Tile", optionCommandK), edited});
    open(edited, false);
    ASSERT_TRUE(warning().has_value());
    QTest::mouseClick(find<HotkeyRecorderField>("shortcut")->findChild<QPushButton*>("clearButton"), Qt::LeftButton);
    EXPECT_EQ(sheet->hotkey(), std::nullopt);
    EXPECT_EQ(warning(), std::nullopt);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    // The warning follows the store too.
    record(Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    ASSERT_TRUE(warning().has_value());
    store().setEnabled(false, store().mappings().front().id);
    EXPECT_EQ(warning(), std::nullopt);
}

TEST_F(MappingEditorTest, CancelAfterEditsLeavesTheStoreByteForByte) {
    const auto edited = shortcut("Edited", HotkeySpec{keyJ, optionCommand});
    store().replaceAll({shortcut("Tile", optionCommandK), edited});
    const auto before = storedFile();
    const auto mappings = store().mappings();
    open(edited, false);
    QTest::keyClicks(find<QLineEdit>("name"), " renamed");
    record(Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    auto* kind = find<QComboBox>("action-kind");
    kind->setCurrentIndex(kind->findText("Show notepad"));
    Q_EMIT kind->activated(kind->currentIndex());

    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_EQ(store().mappings(), mappings);
    EXPECT_EQ(storedFile(), before);
}

TEST_F(MappingEditorTest, EscapeFirstEndsARecordingThenClosesTheSheet) {
    open(shortcut("", std::nullopt), true);
    QTest::mouseClick(recordButton(), Qt::LeftButton);
    ASSERT_TRUE(shell.recording.isAnyRecording());
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(shell.recording.isAnyRecording());
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(MappingEditorTest, ASheetClosedWhileRecordingEndsTheRecording) {
    open(shortcut("", std::nullopt), true);
    QTest::mouseClick(recordButton(), Qt::LeftButton);
    ASSERT_TRUE(shell.recording.isAnyRecording());
    sheet.reset();
    EXPECT_FALSE(shell.recording.isAnyRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

// The sheet keeps its fixed size, so every action's rows and the warning must fit it, in each
// look and at a larger font.
TEST_F(MappingEditorTest, EveryActionsRowsFitTheSheetInEachLook) {
    const auto edited = shortcut("Edited", optionCommandK);
    for (const auto& look : testing::looks) {
        testing::ScopedLook scoped(look, shell.appearance);
        for (const auto kind : ActionKinds::allCases()) {
            auto mapping = edited;
            mapping.action = ActionKinds::defaultSpec(kind);
            // The warning shows with the longest rows, the explanation of a full-screen move.
            const bool warns = kind == ActionKind::nextFullScreenApp;
            store().replaceAll(warns ? std::vector<Mapping>{shortcut("Tile left", optionCommandK), mapping}
                                     : std::vector<Mapping>{mapping});
            open(mapping, false);
            const std::string name = std::string(look.name) + "-" + std::string(ActionKinds::rawValue(kind));
            SCOPED_TRACE(name);
            testing::settle(sheet.get());
            EXPECT_EQ(warning().has_value(), warns);
            EXPECT_EQ(testing::clippedTexts(sheet.get()), std::vector<std::string>{});
            EXPECT_EQ(testing::illegibleInk(sheet.get()), std::vector<std::string>{});
            testing::saveScreenshot(sheet.get(), "mapping-editor-" + name);
        }
    }
}

}  // namespace
}  // namespace pellory
