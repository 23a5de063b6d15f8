// Qt's connection kept quiet on a real X server under a window manager: keys pressed and the
// pointer moved in another program's window reach none of the program's threads, and text typed
// in the program's own field after that carries exactly the modifiers the keyboard holds then.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
constexpr std::uint32_t capsLockKey = 0xffe5;
constexpr std::uint32_t backSpaceKey = 0xff08;
constexpr std::uint32_t leftKey = 0xff51;
constexpr std::uint32_t aKey = 0x61;
// The typing window's mark, in a client message's first word.
constexpr std::uint32_t markWord = 0x6d61726b;

class QuietConnectionOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        x_ = X11Session::start(&why);
        if (!x_) GTEST_SKIP() << why;
        if (!x_->startWindowManager(&why)) GTEST_SKIP() << why;
        window_ = std::make_unique<RunningProcess>(
            PELLORY_TYPING_WINDOW, std::vector<std::string>{},
            std::map<std::string, std::string>{{"DISPLAY", x_->display()},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"HOME", home_.path().string()},
                                               {"XDG_RUNTIME_DIR", home_.path().string()},
                                               {"PATH", "/usr/bin:/bin"}});
        ASSERT_TRUE(window_->started());
        ASSERT_TRUE(window_->waitForNextOutput("ready ")) << window_->standardError();
        const auto& output = window_->standardOutput();
        ours_ = static_cast<std::uint32_t>(std::stoul(output.substr(output.find("ready ") + 6)));
        ASSERT_TRUE(window_->waitForOutput("following")) << "the active window's keyboard state is not followed";
        // Another program's window, where the pointer and the keys go while ours waits.
        elsewhere_ = x_->createWindow(50, 50, 300, 200, "Another program");
        ASSERT_NE(elsewhere_, 0u);
    }

    void TearDown() override {
        if (window_ && HasFailure())
            ADD_FAILURE() << "the window said:\n" << window_->standardOutput() << window_->standardError();
    }

    // The window manager gives the keyboard to `window`, and the typing window tells what that
    // changed for it.
    void activate(std::uint32_t window, const std::string& told) {
        x_->sendRequest(window, "_NET_ACTIVE_WINDOW", {2, 0, 0});
        ASSERT_TRUE(window_->waitForNextOutput(told)) << "no '" << told << "' after the keyboard went to " << window;
    }

    // The types of the events that reached the typing window's Qt since the last mark.
    std::string mark() {
        x_->sendMessage(ours_, "PELLORY_TEST_MARK", {markWord});
        if (!window_->waitForNextOutput("mark [") || !window_->waitForNextOutput("]")) return "no mark came back";
        const std::string output = window_->standardOutput();
        const auto start = output.rfind("mark [") + 6;
        return output.substr(start, output.find(']', start) - start);
    }

    platform::testing::TemporaryHome home_;
    std::unique_ptr<X11Session> x_;
    std::unique_ptr<RunningProcess> window_;
    std::uint32_t ours_ = 0, elsewhere_ = 0;
};

TEST_F(QuietConnectionOnX11, KeysAndPointerElsewhereReachNoneOfItsThreads) {
    activate(elsewhere_, "away");
    // The server tells every client once when the keys and the pointer start coming from the
    // test's own devices.
    const auto pressAndMove = [&] {
        ASSERT_TRUE(x_->pressChord({controlKey, altKey, superKey, leftKey}));
        // From the other window to the bare root window and back, as a window moved from under
        // the pointer and back leaves it.
        x_->movePointer(1000, 700);
        x_->movePointer(100, 100);
    };
    pressAndMove();
    mark();
    pressAndMove();
    EXPECT_EQ(mark(), "") << "events of another window's keys or of the root window's crossings reached Qt";
}

TEST_F(QuietConnectionOnX11, TypedTextCarriesTheModifiersHeldWhenTheFocusCameBack) {
    const struct {
        const char* name;
        std::function<bool()> elsewhere;  // with the other window active
        std::uint32_t held;               // still held as the focus comes back
        const char* typed;
    } cases[] = {
        {"Caps Lock turned on elsewhere", [this] { return x_->pressKey(capsLockKey); }, 0, "A"},
        {"Caps Lock turned off again elsewhere", [this] { return x_->pressKey(capsLockKey); }, 0, "a"},
        {"Shift pressed elsewhere and held", [this] { return x_->holdKeys({shiftKey}); }, shiftKey, "A"},
        {"a shortcut's chord elsewhere",
         [this] {
             return x_->pressChord({controlKey, altKey, superKey, leftKey});
         },
         0, "a"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        activate(elsewhere_, "away");
        ASSERT_TRUE(each.elsewhere());
        activate(ours_, "following");
        ASSERT_TRUE(x_->pressKey(aKey));
        EXPECT_TRUE(window_->waitForNextOutput(std::string("text [") + each.typed + "]"));
        if (each.held != 0) {
            ASSERT_TRUE(x_->releaseKeys({each.held}));
        }
        ASSERT_TRUE(x_->pressKey(backSpaceKey));
        ASSERT_TRUE(window_->waitForNextOutput("text []"));
    }

    // A modifier held as the focus left and let go elsewhere no longer counts.
    ASSERT_TRUE(x_->holdKeys({shiftKey}));
    activate(elsewhere_, "away");
    ASSERT_TRUE(x_->releaseKeys({shiftKey}));
    activate(ours_, "following");
    ASSERT_TRUE(x_->pressKey(aKey));
    EXPECT_TRUE(window_->waitForNextOutput("text [a]"));
}

}  // namespace
}  // namespace pellory
