#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "HotkeyEngine/HotkeyRecorder.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/Event.h"

using namespace pellory;
using namespace pellory::platform;

namespace {

constexpr std::uint16_t recorderKeyA = 0;
constexpr std::uint16_t keyQ = 12;
constexpr std::uint16_t keyTab = 48;
constexpr std::uint16_t keySpace = 49;
constexpr std::uint16_t keyEscape = 53;
constexpr std::uint16_t keyF4 = 118;
constexpr std::uint16_t keyF5 = 96;
constexpr std::uint16_t keyForwardDelete = 117;
constexpr std::uint16_t keyPageDown = 121;
constexpr std::uint64_t recorderControlOptionFlags = ModifierFlags::control | ModifierFlags::option;

const Modifiers command = Modifiers::command;
const Modifiers recorderControlOption{Modifiers::control, Modifiers::option};

TEST(HotkeyValidation, JudgesACombinationForItsPurpose) {
    const auto trigger = HotkeyPurpose::trigger;
    const auto keystroke = HotkeyPurpose::keystroke;
    const struct {
        HotkeySpec spec;
        HotkeyPurpose purpose;
        HotkeyValidation expected;
    } cases[] = {
        {{recorderKeyA, Modifiers()}, trigger, HotkeyValidation::needsModifier},
        {{recorderKeyA, Modifiers::shift}, trigger, HotkeyValidation::needsModifier},
        {{recorderKeyA, recorderControlOption}, trigger, HotkeyValidation::valid},
        {{recorderKeyA, Modifiers::function}, trigger, HotkeyValidation::valid},
        {{keyF5, Modifiers()}, trigger, HotkeyValidation::valid},
        {{keyPageDown, Modifiers()}, trigger, HotkeyValidation::valid},
        {{keyF5, command}, trigger, HotkeyValidation::valid},
        {{keyQ, command}, trigger, HotkeyValidation::valid},
        {{keyTab, Modifiers::option}, trigger, HotkeyValidation::reservedBySystem},
        {{keyTab, Modifiers{Modifiers::option, Modifiers::shift}}, trigger, HotkeyValidation::reservedBySystem},
        {{keyF4, Modifiers::option}, trigger, HotkeyValidation::reservedBySystem},
        {{keyF4, Modifiers()}, trigger, HotkeyValidation::valid},
        {{keyForwardDelete, recorderControlOption}, trigger, HotkeyValidation::reservedBySystem},
        {{keyTab, command}, trigger, HotkeyValidation::reservedBySystem},
        {{keyTab, Modifiers{Modifiers::command, Modifiers::shift}}, trigger, HotkeyValidation::reservedBySystem},
        {{keySpace, command}, trigger, HotkeyValidation::reservedBySystem},
        {{keyQ, Modifiers{Modifiers::command, Modifiers::option}}, trigger, HotkeyValidation::valid},
        {{keySpace, Modifiers{Modifiers::command, Modifiers::control}}, trigger, HotkeyValidation::valid},
        {{recorderKeyA, Modifiers()}, keystroke, HotkeyValidation::valid},
        {{keyQ, command}, keystroke, HotkeyValidation::valid},
        {{keyTab, command}, keystroke, HotkeyValidation::valid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotkeyRecorder::validate(c.spec, c.purpose), c.expected)
            << c.spec.keyCode << " " << c.spec.modifiers.rawValue << " " << static_cast<int>(c.purpose);

    const std::vector<int> standalone{122, 120, 99,  118, 96, 97, 98, 100, 101, 109, 103, 111,
                                      105, 107, 113, 106, 64, 79, 80, 90,  115, 119, 116, 121};
    for (int code : standalone)
        EXPECT_EQ(HotkeyRecorder::validate({static_cast<std::uint16_t>(code), Modifiers()}, trigger),
                  HotkeyValidation::valid)
            << code;
}

TEST(HotkeyValidation, MessagesAreTheFieldsSentences) {
    EXPECT_EQ(message(HotkeyValidation::valid), std::nullopt);
    EXPECT_EQ(message(HotkeyValidation::needsModifier),
              "Add Ctrl, Alt or Super. A shortcut without one would capture ordinary typing.");
    EXPECT_EQ(message(HotkeyValidation::reservedBySystem),
              "Linux desktops commonly use this combination themselves. Choose another.");
}

class HotkeyRecorderTest : public ::testing::Test {
protected:
    ManualMainLoop main;
    HotkeyRecording recording;
};

TEST_F(HotkeyRecorderTest, ARefusedCombinationKeepsRecordingUntilAnAcceptedOneIsCaptured) {
    HotkeyRecorder recorder(HotkeySpec{keyF5, Modifiers()}, HotkeyPurpose::trigger, recording);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.captured(), (HotkeySpec{keyF5, Modifiers()}));
    EXPECT_EQ(recorder.validation(), HotkeyValidation::valid);

    std::vector<HotkeySpec> captures;
    recorder.setOnCapture([&](const HotkeySpec& spec) {
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_FALSE(recording.isAnyRecording());
        EXPECT_EQ(recorder.captured(), spec);
        captures.push_back(spec);
    });
    recorder.begin();

    EXPECT_TRUE(recorder.handleKeyDown(recorderKeyA, 0));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.validation(), HotkeyValidation::needsModifier);
    EXPECT_EQ(recorder.captured(), (HotkeySpec{keyF5, Modifiers()}));

    EXPECT_TRUE(recorder.handleKeyDown(keyTab, ModifierFlags::option));
    EXPECT_EQ(recorder.validation(), HotkeyValidation::reservedBySystem);
    EXPECT_TRUE(captures.empty());

    EXPECT_TRUE(recorder.handleKeyDown(recorderKeyA, recorderControlOptionFlags | ModifierFlags::capsLock));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.validation(), HotkeyValidation::valid);
    EXPECT_EQ(recorder.captured(), (HotkeySpec{recorderKeyA, recorderControlOption}));
    EXPECT_EQ(captures, std::vector<HotkeySpec>{(HotkeySpec{recorderKeyA, recorderControlOption})});

    // Recording has ended: keys go to the window again and nothing more is captured.
    EXPECT_FALSE(recorder.handleKeyDown(recorderKeyA, ModifierFlags::command));
    EXPECT_EQ(captures.size(), 1u);
}

TEST_F(HotkeyRecorderTest, AKeystrokeMayBeAnything) {
    HotkeyRecorder recorder(std::nullopt, HotkeyPurpose::keystroke, recording);
    int captured = 0;
    recorder.setOnCapture([&](const HotkeySpec&) { ++captured; });
    recorder.begin();
    EXPECT_TRUE(recorder.handleKeyDown(recorderKeyA, 0));
    EXPECT_EQ(recorder.captured(), (HotkeySpec{recorderKeyA, Modifiers()}));
    EXPECT_EQ(captured, 1);

    recorder.begin();
    EXPECT_TRUE(recorder.handleKeyDown(keyTab, ModifierFlags::command));
    EXPECT_EQ(recorder.captured(), (HotkeySpec{keyTab, command}));
    EXPECT_EQ(captured, 2);
}

TEST_F(HotkeyRecorderTest, EscapeAloneCancelsAndLeavesTheCaptureAndVerdict) {
    HotkeyRecorder recorder(HotkeySpec{keyF5, Modifiers()}, HotkeyPurpose::trigger, recording);
    int captured = 0;
    recorder.setOnCapture([&](const HotkeySpec&) { ++captured; });
    recorder.begin();
    recorder.handleKeyDown(recorderKeyA, 0);

    EXPECT_TRUE(recorder.handleKeyDown(keyEscape, 0));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recording.isAnyRecording());
    EXPECT_EQ(recorder.validation(), HotkeyValidation::needsModifier);
    EXPECT_EQ(recorder.captured(), (HotkeySpec{keyF5, Modifiers()}));
    EXPECT_EQ(captured, 0);

    // With a modifier, Escape is a combination like any other.
    recorder.begin();
    EXPECT_TRUE(recorder.handleKeyDown(keyEscape, ModifierFlags::command));
    EXPECT_EQ(recorder.captured(), (HotkeySpec{keyEscape, command}));
    EXPECT_EQ(captured, 1);
    recorder.begin();
    EXPECT_TRUE(recorder.handleKeyDown(keyEscape, ModifierFlags::shift));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.validation(), HotkeyValidation::needsModifier);
}

TEST_F(HotkeyRecorderTest, AModifierKeyAloneIsTakenAndChangesNothing) {
    HotkeyRecorder recorder(std::nullopt, HotkeyPurpose::trigger, recording);
    int changes = 0;
    platform::ScopedConnection connection = recorder.changed.connect([&] { ++changes; });
    EXPECT_FALSE(recorder.handleFlagsChanged(ModifierFlags::command));  // not recording: the window gets it

    recorder.begin();
    changes = 0;
    EXPECT_TRUE(recorder.handleFlagsChanged(ModifierFlags::command));
    EXPECT_TRUE(recorder.handleFlagsChanged(0));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.captured(), std::nullopt);
    EXPECT_EQ(recorder.validation(), HotkeyValidation::valid);
    EXPECT_EQ(changes, 0);
}

TEST_F(HotkeyRecorderTest, TheSharedCountFollowsRecordersThatRecord) {
    EXPECT_FALSE(recording.isAnyRecording());
    std::vector<bool> announced;
    platform::ScopedConnection watch =
        recording.changed.connect([&] { announced.push_back(recording.isAnyRecording()); });
    HotkeyRecorder first(std::nullopt, HotkeyPurpose::trigger, recording);
    HotkeyRecorder second(std::nullopt, HotkeyPurpose::keystroke, recording);

    first.begin();
    first.begin();
    EXPECT_TRUE(recording.isAnyRecording());
    second.begin();
    first.cancel();
    EXPECT_TRUE(recording.isAnyRecording());
    second.cancel();
    EXPECT_FALSE(recording.isAnyRecording());  // begin() twice counted once

    first.cancel();
    second.cancel();
    second.begin();
    EXPECT_TRUE(recording.isAnyRecording());  // extra cancels did not go below zero
    second.cancel();
    EXPECT_FALSE(recording.isAnyRecording());
    // Only the turns of the whole are announced, not each recorder's.
    EXPECT_EQ(announced, (std::vector<bool>{true, false, true, false}));
}

TEST_F(HotkeyRecorderTest, ARecorderCountsOnlyInItsOwnFlag) {
    HotkeyRecording other;
    HotkeyRecorder elsewhere(std::nullopt, HotkeyPurpose::trigger, other);
    elsewhere.begin();
    EXPECT_TRUE(other.isAnyRecording());
    EXPECT_FALSE(recording.isAnyRecording());
}

TEST_F(HotkeyRecorderTest, ARecorderReleasedWhileRecordingEndsItsRecording) {
    auto recorder = std::make_unique<HotkeyRecorder>(std::nullopt, HotkeyPurpose::trigger, recording);
    recorder->begin();
    EXPECT_TRUE(recording.isAnyRecording());
    int announced = 0;
    platform::ScopedConnection watch = recording.changed.connect([&] { ++announced; });
    recorder.reset();
    EXPECT_FALSE(recording.isAnyRecording());
    EXPECT_EQ(announced, 1);
}

TEST_F(HotkeyRecorderTest, ClearForgetsTheCaptureAndResetsTheVerdictWithoutTouchingRecording) {
    HotkeyRecorder recorder(HotkeySpec{recorderKeyA, command}, HotkeyPurpose::trigger, recording);
    recorder.begin();
    recorder.handleKeyDown(recorderKeyA, 0);
    ASSERT_EQ(recorder.validation(), HotkeyValidation::needsModifier);

    recorder.clear();
    EXPECT_EQ(recorder.captured(), std::nullopt);
    EXPECT_EQ(recorder.validation(), HotkeyValidation::valid);
    EXPECT_TRUE(recorder.isRecording());
    recorder.cancel();
}

TEST_F(HotkeyRecorderTest, ObserversHearOfChangesOnly) {
    HotkeyRecorder recorder(std::nullopt, HotkeyPurpose::trigger, recording);
    int changes = 0;
    platform::ScopedConnection connection = recorder.changed.connect([&] { ++changes; });
    const auto step = [&](auto action) {
        changes = 0;
        action();
        return changes;
    };

    EXPECT_EQ(step([&] { recorder.cancel(); }), 0);
    EXPECT_EQ(step([&] { recorder.clear(); }), 0);
    EXPECT_EQ(step([&] { recorder.begin(); }), 1);
    EXPECT_EQ(step([&] { recorder.begin(); }), 0);
    EXPECT_EQ(step([&] { recorder.handleKeyDown(recorderKeyA, 0); }), 1);
    EXPECT_EQ(step([&] { recorder.handleKeyDown(recorderKeyA, ModifierFlags::shift); }), 0);        // same verdict
    EXPECT_EQ(step([&] { recorder.handleKeyDown(recorderKeyA, recorderControlOptionFlags); }), 1);  // one for all three
    EXPECT_EQ(step([&] { recorder.clear(); }), 1);
    EXPECT_EQ(step([&] { recorder.clear(); }), 0);
}

TEST_F(HotkeyRecorderTest, KeysFromAnotherThreadAreLeftAlone) {
    HotkeyRecorder recorder(std::nullopt, HotkeyPurpose::trigger, recording);
    recorder.begin();
    bool taken = true;
    std::thread([&] { taken = recorder.handleKeyDown(recorderKeyA, recorderControlOptionFlags); }).join();
    EXPECT_FALSE(taken);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.captured(), std::nullopt);
    recorder.cancel();
}

}  // namespace
