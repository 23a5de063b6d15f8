#include "PlatformKitLinux/wayland/CompositorKeyboardLayouts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKitLinux/sway/SwayEventSystem.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/sway/SwayKeyboardLayout.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/tests/MainQueueDriving.h"
#include "PlatformKitLinux/wayland/VirtualKeyboard.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::testing::SwaySession;
using pellory::platform::testing::WakingMainQueue;
using pellory::platform::wayland::CompositorKeyboardLayouts;
using pellory::platform::wayland::VirtualKeyboard;

namespace {

// The user's keyboard types German first and US second, as sway's configuration says.
constexpr auto germanThenUs = "input * xkb_layout de,us\n";

// The layouts Pellory follows on sway: the keymap from its keyboard, the active layout from the
// IPC, with each index told counted so the test can wait for the one after a switch.
class FollowedLayouts {
public:
    explicit FollowedLayouts(SwaySession& session) {
        auto opened = wayland::Connection::open(session.waylandDisplay(), session.runtimeFolder());
        EXPECT_TRUE(opened) << opened.error();
        if (!opened) return;
        connection = *opened;
        layouts = CompositorKeyboardLayouts::follow(connection, nullptr);
        auto ipc = sway::SwayIpc::connect(session.ipcSocket());
        EXPECT_TRUE(ipc) << ipc.error();
        if (!ipc) return;
        // The queue's last reading may come after the test: it reaches only what it shares.
        teller_ = sway::SwayKeyboardLayout::follow(
            *ipc, [told = told_, weak = std::weak_ptr<CompositorKeyboardLayouts>(layouts)](std::uint32_t index) {
                if (auto followedLayouts = weak.lock()) followedLayouts->setActiveLayout(index);
                std::lock_guard lock(told->mutex);
                told->indexes.push_back(index);
                told->changed.notify_all();
            });
    }

    // Waits until the IPC told `index` (after everything told before).
    bool waitForTold(std::uint32_t index) {
        std::unique_lock lock(told_->mutex);
        return told_->changed.wait_for(lock, 30s,
                                       [&] { return !told_->indexes.empty() && told_->indexes.back() == index; });
    }

    std::optional<std::string> name(std::uint16_t virtualKeyCode) const {
        auto layout = layouts->currentLayout();
        if (!layout) return std::nullopt;
        return layout->displayText(virtualKeyCode);
    }

    std::shared_ptr<wayland::Connection> connection;
    std::shared_ptr<CompositorKeyboardLayouts> layouts;

private:
    struct Told {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::uint32_t> indexes;
    };
    std::shared_ptr<Told> told_ = std::make_shared<Told>();
    std::shared_ptr<sway::SwayKeyboardLayout> teller_;
};

std::string activeLayoutName(SwaySession& session) {
    const auto inputs = session.request(SwaySession::getInputs);
    if (!inputs || !inputs->is_array()) return {};
    for (const auto& input : *inputs)
        if (input.value("type", "") == "keyboard" && input.value("name", "") != "virtual keyboard")
            return input.value("xkb_active_layout_name", "");
    return {};
}

const std::uint16_t keyY = *KeyCodeTable::virtualKeyCode(KEY_Y);
const std::uint16_t keyLeftOfShift = *KeyCodeTable::virtualKeyCode(KEY_102ND);

}  // namespace

// The recorder names a key by the layout the compositor types with, not the system's
// configuration (US on this machine): on German the key right of T is Z, and a switch of layout
// through sway's IPC is followed.
TEST(CompositorKeyboardLayouts, KeysAreNamedByTheCompositorsActiveLayoutAndASwitchIsFollowed) {
    std::string why;
    auto session = SwaySession::startWithKeyboard(&why, germanThenUs);
    if (!session) GTEST_SKIP() << why;
    WakingMainQueue waking;
    FollowedLayouts followed(*session);
    ASSERT_TRUE(followed.layouts);
    // What the views see when told of a change, on the main thread.
    std::optional<std::string> shown;
    ScopedConnection observed = followed.layouts->observeChanges([&] {
        if (auto layout = followed.layouts->currentLayout()) shown = layout->name();
    });
    ASSERT_TRUE(followed.waitForTold(0));
    ASSERT_TRUE(followed.layouts->sync());

    ASSERT_TRUE(followed.layouts->currentLayout());
    EXPECT_EQ(followed.layouts->currentLayout()->name(), activeLayoutName(*session));
    EXPECT_EQ(followed.layouts->currentLayout()->name(), "German");
    EXPECT_EQ(followed.name(keyY), "z");
    EXPECT_EQ(followed.name(keyLeftOfShift), "<");
    ASSERT_TRUE(waking.driver->runUntil([&] { return shown == "German"; }, 30s));

    ASSERT_TRUE(session->command("input type:keyboard xkb_switch_layout 1"));
    ASSERT_TRUE(followed.waitForTold(1));
    EXPECT_EQ(followed.layouts->currentLayout()->name(), activeLayoutName(*session));
    EXPECT_EQ(followed.layouts->currentLayout()->name(), "English (US)");
    EXPECT_EQ(followed.name(keyY), "y");
    EXPECT_TRUE(waking.driver->runUntil([&] { return shown == "English (US)"; }, 30s))
        << "no change was told after the switch";

    ASSERT_TRUE(session->command("input type:keyboard xkb_switch_layout next"));
    ASSERT_TRUE(followed.waitForTold(0));
    EXPECT_EQ(followed.name(keyY), "z");
}

// A keystroke action types with the compositor's keymap in its active layout: the key German
// names Z arrives as "z", and after a switch to US the same key arrives as "y", as the user's
// own keyboard would type them.
TEST(CompositorKeyboardLayouts, AKeystrokeTypesWithTheCompositorsActiveLayout) {
    std::string why;
    auto session = SwaySession::startWithKeyboard(&why, germanThenUs);
    if (!session) GTEST_SKIP() << why;
    FollowedLayouts followed(*session);
    ASSERT_TRUE(followed.layouts);
    ASSERT_TRUE(followed.waitForTold(0));
    ASSERT_TRUE(followed.layouts->sync());
    auto keyboard = VirtualKeyboard::open(followed.connection, followed.layouts);
    ASSERT_TRUE(keyboard) << keyboard.error();

    const auto ready = session->runtimeFolder() / "ready";
    const auto typed = session->runtimeFolder() / "typed";
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    auto foot =
        session->run("foot", {"--app-id", "typed", "sh", "-c", "stty raw -echo; echo > \"$0\"; head -c2 > \"$1\"",
                              ready.string(), typed.string()});
    ASSERT_TRUE(foot && foot->started());
    ASSERT_TRUE(session->waitForView([](const nlohmann::json& view) {
        return view.value("app_id", "") == "typed" && view.value("focused", false);
    }));
    const int readyFd = ::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readyFd, 0);
    pollfd wait{readyFd, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 30000), 1);
    ::close(readyFd);

    // The key the recorder names "z" on German.
    ASSERT_EQ(followed.name(keyY), "z");
    auto type = [&](std::uint16_t code) {
        Event down{.type = EventTypes::keyDown, .keyCode = code, .flags = 0};
        Event up = down;
        up.type = EventTypes::keyUp;
        (*keyboard)->post(down);
        (*keyboard)->post(up);
        ASSERT_TRUE((*keyboard)->sync());
    };
    type(keyY);
    ASSERT_TRUE(session->command("input type:keyboard xkb_switch_layout 1"));
    ASSERT_TRUE(followed.waitForTold(1));
    type(keyY);

    ASSERT_TRUE(foot->waitForExit(30s)) << "the terminal did not read both keys";
    std::ifstream file(typed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "zy");
}

// A shortcut stores the key it was recorded on, as on X11, so on sway it fires on that key in
// every layout: recorded on German's Z (right of T) it fires there, not on the key that types y on
// US, and after a switch to US it still fires on that key. The configuration's binding of ö holds
// the key right of L, which types it on German.
TEST(CompositorKeyboardLayouts, ASwayShortcutFiresOnTheKeyItWasRecordedOnInEveryLayout) {
    std::string why;
    auto session =
        SwaySession::startWithKeyboard(&why, std::string(germanThenUs) + "bindsym Mod4+odiaeresis exec true\n");
    if (!session) GTEST_SKIP() << why;
    FollowedLayouts followed(*session);
    ASSERT_TRUE(followed.layouts);
    ASSERT_TRUE(followed.waitForTold(0));
    ASSERT_TRUE(followed.layouts->sync());
    ASSERT_EQ(followed.name(keyY), "z");

    const auto records = session->runtimeFolder() / "records";
    auto ipc = sway::SwayIpc::connect(session->ipcSocket());
    ASSERT_TRUE(ipc) << ipc.error();
    auto system = std::make_shared<sway::SwayEventSystem>(*ipc, records, nullptr, nullptr, followed.layouts);
    system->claimCompositorState();

    using KeyCombination = Swallowable::KeyCombination;
    const KeyCombination recorded{.keyCode = keyY, .flags = ModifierFlags::command};
    const KeyCombination rightOfL{.keyCode = *KeyCodeTable::virtualKeyCode(KEY_SEMICOLON),
                                  .flags = ModifierFlags::command};
    const KeyCombination witness{.keyCode = *KeyCodeTable::functionKeyCode(12), .flags = ModifierFlags::command};
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<KeyCombination> keyDowns;
    auto loop = RunLoop::spawn("tap.layout");
    auto tap = system->createTap(
        TapOptions::defaultTap, maskBit(EventTypes::keyDown),
        [&](EventType type, Event& event) {
            std::lock_guard lock(mutex);
            if (type == EventTypes::keyDown) keyDowns.push_back({event.keyCode, event.flags});
            arrived.notify_all();
            return false;
        },
        *loop);
    ASSERT_TRUE(tap);
    (*tap)->setSwallowable({.keyDowns = {recorded, rightOfL, witness}});
    system->sync();
    EXPECT_EQ((*tap)->heldElsewhere(), Swallowable{.keyDowns = {rightOfL}});

    auto keyboard = VirtualKeyboard::open(followed.connection, followed.layouts);
    ASSERT_TRUE(keyboard) << keyboard.error();
    const auto press = [&](std::uint16_t code) {
        Event down{.type = EventTypes::keyDown, .keyCode = code, .flags = ModifierFlags::command};
        Event up = down;
        up.type = EventTypes::keyUp;
        (*keyboard)->post(down);
        (*keyboard)->post(up);
        ASSERT_TRUE((*keyboard)->sync());
    };
    // The witness, pressed after each key, shows whether that key fired before it.
    const auto waitForWitnesses = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(
            lock, 30s, [&] { return std::ranges::count(keyDowns, witness) >= static_cast<std::ptrdiff_t>(count); });
    };
    const auto keyZ = *KeyCodeTable::virtualKeyCode(KEY_Z);
    for (std::uint32_t layout : {0u, 1u}) {
        SCOPED_TRACE(layout == 0 ? "German" : "US");
        if (layout == 1) {
            ASSERT_TRUE(session->command("input type:keyboard xkb_switch_layout 1"));
            ASSERT_TRUE(followed.waitForTold(1));
            ASSERT_EQ(followed.name(keyY), "y");
        }
        const auto before = static_cast<std::size_t>(std::ranges::count(keyDowns, witness));
        press(keyZ);
        press(witness.keyCode);
        press(keyY);
        press(witness.keyCode);
        press(rightOfL.keyCode);
        press(witness.keyCode);
        ASSERT_TRUE(waitForWitnesses(before + 3));
        std::lock_guard lock(mutex);
        EXPECT_EQ(std::vector(keyDowns.end() - 4, keyDowns.end()), (std::vector{witness, recorded, witness, witness}));
    }
    tap->reset();
    system.reset();
    // The released system's unbinding and record removal finish first.
    pellory::platform::testing::waitForAllWork();
    std::error_code ignored;
    std::filesystem::remove_all(records, ignored);
}

TEST(SwayKeyboardLayout, TheActiveLayoutIsTheFirstUsersKeyboardsNeverATypingToolsOne) {
    const struct {
        const char* inputs;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {R"json([{"type": "keyboard", "name": "virtual keyboard", "xkb_layout_names": ["English (US)", "German"],
                  "xkb_active_layout_index": 1},
                 {"type": "pointer", "name": "mouse"},
                 {"type": "keyboard", "name": "AT keyboard", "xkb_layout_names": ["German", "English (US)"],
                  "xkb_active_layout_index": 1}])json",
         1},
        {R"json([{"type": "keyboard", "name": "virtual keyboard", "xkb_layout_names": [null],
                  "xkb_active_layout_index": 0}])json",
         std::nullopt},
        // An index past the keyboard's layouts is not believed.
        {R"json([{"type": "keyboard", "name": "AT keyboard", "xkb_layout_names": ["German"],
                  "xkb_active_layout_index": 3}])json",
         std::nullopt},
        {R"json({"error": "no"})json", std::nullopt},
        {R"json([])json", std::nullopt},
    };
    for (const auto& each : cases)
        EXPECT_EQ(sway::SwayKeyboardLayout::activeLayout(nlohmann::json::parse(each.inputs)), each.expected)
            << each.inputs;
}
