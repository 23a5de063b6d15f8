// The shortcut recorder on a real X server under a window manager: keys typed through XTEST, as a
// keyboard types them, reach the field through Qt's own platform and its keyboard grab, and the
// field stores the combination the user pressed, by the key's place whatever character the
// modifiers make of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/X11Session.h"

namespace pellory {
namespace {

using platform::testing::RunningProcess;
using platform::testing::X11Session;

// Keysyms.
constexpr std::uint32_t controlKey = 0xffe3;
constexpr std::uint32_t altKey = 0xffe9;
constexpr std::uint32_t shiftKey = 0xffe1;
constexpr std::uint32_t superKey = 0xffeb;
constexpr std::uint32_t escapeKey = 0xff1b;
constexpr std::uint32_t kKey = 0x6b;
constexpr std::uint32_t oneKey = 0x31;

class HotkeyRecorderOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        x_ = X11Session::start(&why);
        if (!x_) GTEST_SKIP() << why;
        if (!x_->startWindowManager(&why)) GTEST_SKIP() << why;
        window_ = std::make_unique<RunningProcess>(
            PELLORY_HOTKEY_RECORDER_WINDOW, std::vector<std::string>{},
            std::map<std::string, std::string>{{"DISPLAY", x_->display()},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"HOME", home_.path().string()},
                                               {"XDG_RUNTIME_DIR", home_.path().string()},
                                               {"PATH", "/usr/bin:/bin"}});
        ASSERT_TRUE(window_->started());
        ASSERT_TRUE(window_->waitForNextOutput("ready ")) << window_->standardError();
        std::istringstream ready(window_->standardOutput().substr(window_->standardOutput().find("ready ") + 6));
        ASSERT_TRUE(ready >> buttonX_ >> buttonY_) << window_->standardOutput();
    }

    void TearDown() override {
        if (window_ && HasFailure())
            ADD_FAILURE() << "the window said:\n" << window_->standardOutput() << window_->standardError();
    }

    // Clicks the record button, as the user starts recording.
    void startRecording() {
        x_->click(buttonX_, buttonY_, 1);
        ASSERT_TRUE(window_->waitForNextOutput("recording")) << "a click did not start recording";
    }

    // The lines the window printed after it was ready.
    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        std::istringstream output(window_->standardOutput());
        for (std::string line; std::getline(output, line);)
            if (!line.starts_with("ready ")) found.push_back(line);
        return found;
    }

    platform::testing::TemporaryHome home_;
    std::unique_ptr<X11Session> x_;
    std::unique_ptr<RunningProcess> window_;
    int buttonX_ = 0, buttonY_ = 0;
};

TEST_F(HotkeyRecorderOnX11, TypedCombinationsAreStoredAsPressed) {
    const struct {
        std::vector<std::uint32_t> keys;
        std::string stored;  // its name, virtual key code and modifiers
    } cases[] = {
        {{controlKey, altKey, kKey}, "recorded Ctrl+Alt+K 40 12"},
        // Shift makes "!" of the key: the field stores the key's place.
        {{superKey, shiftKey, oneKey}, "recorded Shift+Super+1 18 3"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.stored);
        startRecording();
        ASSERT_TRUE(x_->pressChord(each.keys));
        // Recording ends, then the field stores what it caught.
        EXPECT_TRUE(window_->waitForNextOutput("stopped")) << "recording went on after a combination";
        EXPECT_TRUE(window_->waitForNextOutput(each.stored));
    }
}

TEST_F(HotkeyRecorderOnX11, ALoneModifierRecordsNothingAndEscapeCancels) {
    // Modifiers pressed and let go alone neither record nor end recording: the combination after
    // them is what is stored.
    startRecording();
    for (const auto modifier : {controlKey, shiftKey, altKey, superKey}) ASSERT_TRUE(x_->pressKey(modifier));
    ASSERT_TRUE(x_->pressChord({controlKey, altKey, kKey}));
    ASSERT_TRUE(window_->waitForNextOutput("recorded "));

    // Escape ends recording and the stored combination stays.
    startRecording();
    ASSERT_TRUE(x_->pressKey(escapeKey));
    ASSERT_TRUE(window_->waitForNextOutput("stopped")) << "Escape did not end recording";
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"recording", "stopped", "recorded Ctrl+Alt+K 40 12", "recording", "stopped"}));
}

}  // namespace
}  // namespace pellory
