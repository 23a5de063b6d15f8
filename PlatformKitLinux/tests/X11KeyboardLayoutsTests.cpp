#include <gtest/gtest.h>
#include <xcb/xcb.h>
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/keyboard/X11KeyboardLayouts.h"
#include "PlatformKitLinux/tests/X11ServerTest.h"
#include "PlatformKitLinux/x11/Connection.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::testing::X11Session;

namespace {

// Counts the tasks that reached the main queue from other threads, so the test waits for the
// next one instead of sleeping.
class WakeCounter final : public MainQueueDriver {
public:
    void wake() override {
        std::lock_guard lock(mutex_);
        ++wakes_;
        condition_.notify_all();
    }
    int wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    bool waitBeyond(int seen) {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, 30s, [&] { return wakes_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int wakes_ = 0;
};

struct Legends {
    std::optional<std::string> keyA;  // virtual key 0, where QWERTY has A
    std::optional<std::string> keyZ;  // virtual key 6
    std::optional<std::string> name;
    friend bool operator==(const Legends&, const Legends&) = default;
};

std::ostream& operator<<(std::ostream& out, const Legends& legends) {
    return out << legends.keyA.value_or("-") << " " << legends.keyZ.value_or("-") << " "
               << legends.name.value_or("unnamed");
}

class X11KeyboardLayoutsTest : public pellory::platform::testing::X11ServerTest {
protected:
    void SetUp() override {
        X11ServerTest::SetUp();
        if (!isReady()) return;
        mainQueue().setDriver(wakes_);
        setKeymap("us");
    }
    void TearDown() override { mainQueue().setDriver(nullptr); }

    // As the desktop's keyboard settings do: a new keymap on the server.
    void setKeymap(const std::string& layouts) {
        const auto result = pellory::platform::testing::offMainThread([&] {
            return runProcess({.executable = "setxkbmap",
                               .arguments = {"-display", session_->display(), "-layout", layouts},
                               .timeout = 30s});
        });
        ASSERT_TRUE(result.has_value()) << result.error().description();
        ASSERT_EQ(result->exitStatus, 0) << result->standardError;
    }

    // As a layout switcher does: another layout (group) of the keymap, locked.
    void lockLayout(std::uint8_t group) {
        const auto locked =
            xcb_xkb_latch_lock_state_checked(connection_->raw(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        ASSERT_EQ(connection_->check(locked, 10s), std::nullopt);
    }

    static Legends legendsOf(KeyboardLayouts& layouts) {
        const auto layout = layouts.currentLayout();
        if (!layout) return {};
        return {layout->displayText(0), layout->displayText(6), layout->name()};
    }

    // Runs the main queue as the backend's notices arrive, until `done`.
    bool waitUntil(const std::function<bool()>& done) {
        for (;;) {
            const int seen = wakes_->wakes();
            loop_.runUntilIdle();
            if (done()) return true;
            if (!wakes_->waitBeyond(seen)) return false;
        }
    }
    bool waitForLegends(KeyboardLayouts& layouts, const Legends& expected) {
        return waitUntil([&] { return legendsOf(layouts) == expected; });
    }

    ManualMainLoop loop_;
    std::shared_ptr<WakeCounter> wakes_ = std::make_shared<WakeCounter>();
};

TEST_F(X11KeyboardLayoutsTest, LegendsFollowTheServersKeymapAndItsLayoutSwitching) {
    auto created = X11KeyboardLayouts::create(connection_);
    ASSERT_TRUE(created.has_value()) << created.error();
    auto& layouts = **created;
    const Legends us{"a", "z", "English (US)"};
    EXPECT_EQ(legendsOf(layouts), us);

    int notices = 0;
    bool onMainThread = true;
    auto observation = layouts.observeChanges([&] {
        ++notices;
        onMainThread = onMainThread && mainQueue().isMainThread();
    });

    struct Step {
        const char* name;
        std::function<void()> change;
        Legends expected;
    };
    const std::vector<Step> steps = {
        {"a new keymap", [&] { setKeymap("de"); }, {"a", "y", "German"}},
        {"another keymap", [&] { setKeymap("fr"); }, {"q", "w", "French"}},
        {"a keymap of two layouts", [&] { setKeymap("us,de"); }, us},
        {"the second layout locked", [&] { lockLayout(1); }, {"a", "y", "German"}},
        {"back to the first", [&] { lockLayout(0); }, us},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = notices;
        step.change();
        // The legends change before the observers hear of it on the main thread.
        EXPECT_TRUE(waitUntil([&] { return legendsOf(layouts) == step.expected && notices > before; }))
            << legendsOf(layouts) << ", " << notices - before << " notices";
    }
    EXPECT_TRUE(onMainThread);

    // Once let go, an observer hears of nothing more.
    observation.disconnect();
    const int before = notices;
    setKeymap("de");
    EXPECT_TRUE(waitForLegends(layouts, {"a", "y", "German"}));
    EXPECT_EQ(notices, before);
}

TEST_F(X11KeyboardLayoutsTest, AServerThatGoesAwayLeavesTheLastLayoutAndCannotBeReadAgain) {
    setKeymap("de");
    auto created = X11KeyboardLayouts::create(connection_);
    ASSERT_TRUE(created.has_value()) << created.error();
    session_.reset();
    ASSERT_FALSE(
        connection_->reply(xcb_get_input_focus(connection_->raw()), &xcb_get_input_focus_reply, 30s).has_value());
    ASSERT_TRUE(connection_->isLost());

    EXPECT_EQ(legendsOf(**created), (Legends{"a", "y", "German"}));
    const auto again = X11KeyboardLayouts::create(connection_);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "The connection to the X server was lost, so its keyboard layout cannot be read.");
}

}  // namespace
