// The active keyboard layout on GNOME, against a real headless GNOME Shell with Pellory's
// extension and two input sources: the shell tells it in the keymap's modifiers only to the
// focused client, and to Pellory through the extension.
#include "PlatformKitLinux/gnome/GnomeKeyboardLayout.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"
#include "PlatformKitLinux/tests/GnomeShellFixture.h"
#include "PlatformKitLinux/wayland/CompositorKeyboardLayouts.h"
#include "PlatformKitLinux/wayland/Connection.h"

namespace pellory::platform::testing {
namespace {

using namespace std::chrono_literals;

class GnomeKeyboardLayoutTest : public GnomeShellSuite {};

// The keys are named by the layout of the current input source, and the shell's own switch of
// input source (Super+Space) is followed while Pellory is not the focused program: on German the
// key right of T is Z, on US it is Y.
TEST_F(GnomeKeyboardLayoutTest, KeysAreNamedByTheCurrentInputSourceAndTheShellsSwitchIsFollowed) {
    ASSERT_EQ(session_->runToEnd(
                  "gsettings", {"set", "org.gnome.desktop.input-sources", "sources", "[('xkb', 'de'), ('xkb', 'us')]"}),
              0);
    auto extension = std::make_shared<gnome::ShellExtension>(session_->busAddress());
    ASSERT_TRUE(extension->waitUntilLooked());
    const auto environment = session_->environment();
    auto connection = wayland::Connection::open(environment.at("WAYLAND_DISPLAY"), session_->runtimeFolder());
    ASSERT_TRUE(connection) << connection.error();
    auto layouts = wayland::CompositorKeyboardLayouts::follow(*connection, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> told;
    auto follower = gnome::GnomeKeyboardLayout::follow(
        extension, [&, weak = std::weak_ptr<wayland::CompositorKeyboardLayouts>(layouts)](std::uint32_t index) {
            if (auto followed = weak.lock()) followed->setActiveLayout(index);
            std::lock_guard lock(mutex);
            told.push_back(index);
            changed.notify_all();
        });
    const auto keyY = *KeyCodeTable::virtualKeyCode(KEY_Y);
    const auto name = [&] {
        const auto layout = layouts->currentLayout();
        return layout ? layout->name().value_or("") + " " + layout->displayText(keyY).value_or("")
                      : std::string("none");
    };
    // Each index told, then the keymap the shell handed over by then, until the names are `expected`.
    const auto waitForName = [&](const std::string& expected) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] {
            lock.unlock();
            const bool named = layouts->sync() && name() == expected;
            lock.lock();
            return named;
        });
    };
    // The sources were set before: the German keymap comes with the first keyboard.
    EXPECT_TRUE(waitForName("German z")) << name();
    ASSERT_TRUE(session_->pressKeys({KEY_LEFTMETA, KEY_SPACE}));
    EXPECT_TRUE(waitForName("English (US) y")) << name();
    ASSERT_TRUE(session_->pressKeys({KEY_LEFTMETA, KEY_SPACE}));
    EXPECT_TRUE(waitForName("German z")) << name();
    follower->waitUntilIdle();
    follower.reset();
}

}  // namespace
}  // namespace pellory::platform::testing
