#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <optional>

#include "CoreKit/bindings/HotkeySpec.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/controls/HotkeyRecorderField.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/SimPlatform.h"

using namespace pellory;

namespace {

const QString needsModifierText = "Add Ctrl, Alt or Super. A shortcut without one would capture ordinary typing.";
const QString reservedText = "Linux desktops commonly use this combination themselves. Choose another.";
constexpr std::uint16_t recorderKeyK = 40;
const Modifiers recorderOptionCommand{Modifiers::option, Modifiers::command};

TEST(HotkeyRecorderFieldContent, FollowsTheBindingAndTheRecorder) {
    platform::testing::SimPlatform sim;  // the US layout names the keys
    const HotkeySpec spec{recorderKeyK, recorderOptionCommand};
    const struct {
        const char* what;
        std::optional<HotkeySpec> spec;
        bool isRecording;
        HotkeyValidation validation;
        HotkeyRecorderField::Content expected;
    } cases[] = {
        {"idle, empty", std::nullopt, false, HotkeyValidation::valid, {"Click to record", false, std::nullopt, false}},
        {"idle, set", spec, false, HotkeyValidation::valid, {"Alt+Super+K", false, std::nullopt, true}},
        {"idle after a refusal",
         spec,
         false,
         HotkeyValidation::needsModifier,
         {"Alt+Super+K", false, std::nullopt, true}},
        {"recording", std::nullopt, true, HotkeyValidation::valid, {"Press keys…", true, std::nullopt, false}},
        {"recording, set", spec, true, HotkeyValidation::valid, {"Press keys…", true, std::nullopt, true}},
        {"refused",
         std::nullopt,
         true,
         HotkeyValidation::needsModifier,
         {"Press keys…", true, needsModifierText, false}},
        {"reserved", spec, true, HotkeyValidation::reservedBySystem, {"Press keys…", true, reservedText, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotkeyRecorderField::content(c.spec, c.isRecording, c.validation), c.expected) << c.what;
}

class HotkeyRecorderFieldTest : public ::testing::Test {
protected:
    HotkeyRecorderFieldTest() { window.setLayout(new QVBoxLayout); }

    HotkeyRecorderField* makeField(HotkeyPurpose purpose) {
        field = new HotkeyRecorderField(Binding<std::optional<HotkeySpec>>::of(spec), purpose, recording, &window);
        window.layout()->addWidget(field);
        window.show();
        return field;
    }
    QPushButton* button() const { return field->findChild<QPushButton*>("recordButton"); }
    QPushButton* clearButton() const { return field->findChild<QPushButton*>("clearButton"); }
    QLabel* message() const { return field->findChild<QLabel*>("refusalMessage"); }
    // What the user sees of the message: nothing unless it is visible.
    std::optional<QString> shownMessage() const {
        if (!message()->isVisible()) return std::nullopt;
        return message()->text();
    }
    void clickRecord() { QTest::mouseClick(button(), Qt::LeftButton); }
    // Typed into the window as the platform delivers it, so the keyboard grab decides who gets it.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }

    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    std::optional<HotkeySpec> spec;
    HotkeyRecording recording;
    QWidget window;
    HotkeyRecorderField* field = nullptr;
};

TEST_F(HotkeyRecorderFieldTest, ATriggerWithoutAModifierIsRefusedUntilAnAcceptedOneIsTyped) {
    makeField(HotkeyPurpose::trigger);
    EXPECT_EQ(button()->text(), "Click to record");
    EXPECT_FALSE(clearButton()->isVisible());
    EXPECT_EQ(shownMessage(), std::nullopt);

    clickRecord();
    EXPECT_TRUE(field->recorder().isRecording());
    EXPECT_TRUE(recording.isAnyRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), field);
    EXPECT_EQ(button()->text(), "Press keys…");

    type(Qt::Key_K);
    EXPECT_TRUE(field->recorder().isRecording());
    EXPECT_EQ(shownMessage(), needsModifierText);
    EXPECT_EQ(spec, std::nullopt);

    // A modifier alone and a key without a code change nothing.
    type(Qt::Key_Shift, Qt::ShiftModifier);
    type(Qt::Key_Print, Qt::MetaModifier);
    EXPECT_TRUE(field->recorder().isRecording());
    EXPECT_EQ(shownMessage(), needsModifierText);

    type(Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(spec, (HotkeySpec{recorderKeyK, recorderOptionCommand}));
    EXPECT_FALSE(field->recorder().isRecording());
    EXPECT_FALSE(recording.isAnyRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(button()->text(), "Alt+Super+K");
    EXPECT_EQ(shownMessage(), std::nullopt);
    EXPECT_TRUE(clearButton()->isVisible());
}

TEST_F(HotkeyRecorderFieldTest, CombinationsTheSystemKeepsAreRefusedForATrigger) {
    makeField(HotkeyPurpose::trigger);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } reserved[] = {
        {Qt::Key_Tab, Qt::AltModifier},
        {Qt::Key_F4, Qt::AltModifier},
        {Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier},
        {Qt::Key_Tab, Qt::MetaModifier},
        {Qt::Key_Backtab, Qt::MetaModifier | Qt::ShiftModifier},
        {Qt::Key_Space, Qt::MetaModifier},
    };
    clickRecord();
    for (const auto& combination : reserved) {
        type(Qt::Key_K);  // a different verdict first, so each reserved one shows on its own
        type(combination.key, combination.modifiers);
        EXPECT_EQ(shownMessage(), reservedText) << combination.key;
        EXPECT_TRUE(field->recorder().isRecording());
    }
    EXPECT_EQ(spec, std::nullopt);
}

TEST_F(HotkeyRecorderFieldTest, AKeystrokeTakesAnyCombination) {
    makeField(HotkeyPurpose::keystroke);
    clickRecord();
    type(Qt::Key_K);
    EXPECT_EQ(spec, (HotkeySpec{recorderKeyK, Modifiers()}));
    EXPECT_EQ(button()->text(), "K");

    clickRecord();
    type(Qt::Key_Q, Qt::MetaModifier);
    EXPECT_EQ(spec, (HotkeySpec{12, Modifiers::command}));
    EXPECT_EQ(button()->text(), "Super+Q");
}

TEST_F(HotkeyRecorderFieldTest, EscapeOrASecondClickEndsRecordingWithoutAChange) {
    spec = HotkeySpec{recorderKeyK, recorderOptionCommand};
    makeField(HotkeyPurpose::trigger);
    EXPECT_EQ(button()->text(), "Alt+Super+K");

    clickRecord();
    type(Qt::Key_K);
    ASSERT_EQ(shownMessage(), needsModifierText);
    type(Qt::Key_Escape);
    EXPECT_FALSE(field->recorder().isRecording());
    EXPECT_FALSE(recording.isAnyRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(spec, (HotkeySpec{recorderKeyK, recorderOptionCommand}));
    EXPECT_EQ(shownMessage(), std::nullopt);
    EXPECT_EQ(button()->text(), "Alt+Super+K");

    clickRecord();
    EXPECT_TRUE(recording.isAnyRecording());
    clickRecord();
    EXPECT_FALSE(recording.isAnyRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(spec, (HotkeySpec{recorderKeyK, recorderOptionCommand}));
}

TEST_F(HotkeyRecorderFieldTest, ClearRemovesTheShortcutAndHidesItself) {
    spec = HotkeySpec{recorderKeyK, recorderOptionCommand};
    makeField(HotkeyPurpose::trigger);
    clickRecord();
    type(Qt::Key_K);
    ASSERT_TRUE(clearButton()->isVisible());

    QTest::mouseClick(clearButton(), Qt::LeftButton);
    EXPECT_EQ(spec, std::nullopt);
    EXPECT_FALSE(clearButton()->isVisible());
    EXPECT_EQ(field->recorder().validation(), HotkeyValidation::valid);
    EXPECT_EQ(shownMessage(), std::nullopt);
    EXPECT_TRUE(field->recorder().isRecording());  // clearing does not end a recording

    clickRecord();
    EXPECT_EQ(button()->text(), "Click to record");
}

TEST_F(HotkeyRecorderFieldTest, AnOutsideChangeShowsAfterRefresh) {
    makeField(HotkeyPurpose::trigger);
    spec = HotkeySpec{recorderKeyK, recorderOptionCommand};
    field->refresh();
    EXPECT_EQ(button()->text(), "Alt+Super+K");
    EXPECT_TRUE(clearButton()->isVisible());
}

TEST_F(HotkeyRecorderFieldTest, ClosingTheWindowOrReleasingTheFieldEndsRecording) {
    makeField(HotkeyPurpose::trigger);
    clickRecord();
    window.hide();
    EXPECT_FALSE(field->recorder().isRecording());
    EXPECT_FALSE(recording.isAnyRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(button()->text(), "Click to record");

    window.show();
    clickRecord();
    ASSERT_TRUE(recording.isAnyRecording());
    delete field;
    EXPECT_FALSE(recording.isAnyRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST_F(HotkeyRecorderFieldTest, TheWindowsShortcutsStayQuietWhileRecording) {
    makeField(HotkeyPurpose::trigger);
    auto* action = new QAction(&window);
    action->setShortcut(QKeySequence(Qt::META | Qt::ALT | Qt::Key_K));
    window.addAction(action);
    int triggered = 0;
    QObject::connect(action, &QAction::triggered, &window, [&] { ++triggered; });
    QApplication::setActiveWindow(&window);

    type(Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    ASSERT_EQ(triggered, 1);  // the shortcut works while nothing records

    clickRecord();
    type(Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(spec, (HotkeySpec{recorderKeyK, recorderOptionCommand}));
}

}  // namespace
