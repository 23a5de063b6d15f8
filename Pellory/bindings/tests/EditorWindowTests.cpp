#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include "Pellory/bindings/GestureEditor.h"
#include "Pellory/bindings/MappingEditor.h"
#include "Pellory/bindings/MouseGestureEditor.h"
#include "Pellory/controls/HotkeyRecorderField.h"
#include "Pellory/testing/ShellTestbed.h"

namespace pellory {
namespace {

class EditorWindowTest : public ::testing::Test, protected testing::ShellTestbed {};

// The action rows' keystroke field reads the editor's draft when its recording ends, so every
// editor must end it before its own members go.
TEST_F(EditorWindowTest, AnEditorDestroyedWhileItsKeystrokeFieldRecordsEndsTheRecording) {
    auto coordinator = makeCoordinator();
    const auto environment = environmentOf(coordinator);
    const auto keystroke = ActionSpec{ActionSpec::SendKeystroke{HotkeySpec{48, Modifiers::command}}};
    const std::vector<std::pair<const char*, std::function<EditorSheet*(const Mapping&)>>> editors{
        {"shortcut", [&](const Mapping& m) { return new MappingEditor(m, false, environment, nullptr); }},
        {"trackpad", [&](const Mapping& m) { return new GestureEditor(m, false, environment, nullptr); }},
        {"mouse", [&](const Mapping& m) { return new MouseGestureEditor(m, false, environment, nullptr); }},
    };
    for (const auto& [name, make] : editors) {
        SCOPED_TRACE(name);
        const Mapping mapping{platform::UUID::random(),
                              "",
                              Trigger(GestureSpec{3, GestureKind::swipe, GestureDirection::up}),
                              keystroke,
                              true,
                              std::nullopt};
        std::unique_ptr<EditorSheet> sheet(make(mapping));
        sheet->show();
        QApplication::processEvents();
        auto* field = sheet->findChild<HotkeyRecorderField*>("action-keystroke");
        ASSERT_NE(field, nullptr);
        QTest::mouseClick(field->findChild<QPushButton*>("recordButton"), Qt::LeftButton);
        ASSERT_TRUE(shell.recording.isAnyRecording());
        sheet.reset();
        EXPECT_FALSE(shell.recording.isAnyRecording());
    }
    main.runUntilIdle();
}

// Each sheet is a window of its own on this desktop, so it names itself.
TEST_F(EditorWindowTest, EachEditorTitlesItsWindowByKindAndNewness) {
    auto coordinator = makeCoordinator();
    const auto environment = environmentOf(coordinator);
    const Mapping mapping{platform::UUID::random(),
                          "",
                          Trigger(HotkeySpec{40, Modifiers::command}),
                          ActionSpec::window(WindowCommand::leftHalf),
                          true,
                          std::nullopt};
    for (const bool isNew : {true, false}) {
        EXPECT_EQ(MappingEditor(mapping, isNew, environment, nullptr).windowTitle(),
                  isNew ? "New Shortcut" : "Edit Shortcut");
        EXPECT_EQ(GestureEditor(mapping, isNew, environment, nullptr).windowTitle(),
                  isNew ? "New Trackpad Gesture" : "Edit Trackpad Gesture");
        EXPECT_EQ(MouseGestureEditor(mapping, isNew, environment, nullptr).windowTitle(),
                  isNew ? "New Mouse Gesture" : "Edit Mouse Gesture");
    }
    main.runUntilIdle();
}

}  // namespace
}  // namespace pellory
