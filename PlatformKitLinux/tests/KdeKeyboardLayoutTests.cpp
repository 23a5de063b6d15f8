// The active keyboard layout on KDE Plasma, against a real headless KWin configured with two
// layouts: KWin tells it in the keymap's modifiers only to the program in front, and to every
// program through its keyboard service, which Pellory follows.
#include "PlatformKitLinux/kde/KdeKeyboardLayout.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKitLinux/wayland/CompositorKeyboardLayouts.h"
#include "PlatformKitLinux/wayland/Connection.h"

namespace pellory::platform {
namespace {

using namespace std::chrono_literals;
using testing::KWinSession;

// What the service told, waited for as it comes.
class Told {
public:
    std::function<void(std::uint32_t)> callback() {
        return [this](std::uint32_t index) {
            std::lock_guard lock(mutex_);
            indexes_.push_back(index);
            changed_.notify_all();
        };
    }
    bool waitForLast(std::uint32_t index) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return !indexes_.empty() && indexes_.back() == index; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> indexes_;
};

// The user's switch, as Plasma's layout indicator makes it.
bool switchLayout(const std::string& busAddress, std::uint32_t index) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    sd_bus_set_address(bus, busAddress.c_str());
    sd_bus_set_bus_client(bus, 1);
    bool done = false;
    if (sd_bus_start(bus) >= 0) {
        sd_bus_message* reply = nullptr;
        int switched = 0;
        done = sd_bus_call_method(bus, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts", "setLayout", nullptr,
                                  &reply, "u", index) >= 0 &&
               sd_bus_message_read(reply, "b", &switched) > 0 && switched;
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return done;
}

// The keys are named by the layout KWin's keyboard service names active, and a switch made while
// Pellory is not in front is followed: on German the key right of T is Z, on US it is Y.
TEST(KdeKeyboardLayout, KeysAreNamedByTheLayoutKWinsKeyboardServiceNamesAndASwitchIsFollowed) {
    std::string why;
    auto session = KWinSession::start(
        &why,
        {.width = 1600, .height = 1000, .homeFiles = {{".config/kxkbrc", "[Layout]\nLayoutList=de,us\nUse=true\n"}}});
    if (!session) GTEST_SKIP() << why;
    const auto environment = session->environment();
    auto connection = wayland::Connection::open(environment.at("WAYLAND_DISPLAY"), session->runtimeFolder());
    ASSERT_TRUE(connection) << connection.error();
    auto layouts = wayland::CompositorKeyboardLayouts::follow(*connection, nullptr);
    Told told;
    auto watcher = kde::KdeKeyboardLayout::follow(
        session->busAddress(), [record = told.callback(), weak = std::weak_ptr<wayland::CompositorKeyboardLayouts>(
                                                              layouts)](std::uint32_t index) {
            if (auto followed = weak.lock()) followed->setActiveLayout(index);
            record(index);
        });
    ASSERT_TRUE(told.waitForLast(0)) << "KWin's keyboard service never told the active layout";
    watcher->waitUntilIdle();
    EXPECT_EQ(watcher->layoutNames(), (std::vector<std::string>{"de", "us"}));
    ASSERT_TRUE(layouts->sync());
    const auto keyY = *KeyCodeTable::virtualKeyCode(KEY_Y);
    const auto name = [&] {
        const auto layout = layouts->currentLayout();
        return layout ? layout->name().value_or("") + " " + layout->displayText(keyY).value_or("")
                      : std::string("none");
    };
    EXPECT_EQ(name(), "German z");

    ASSERT_TRUE(switchLayout(session->busAddress(), 1));
    ASSERT_TRUE(told.waitForLast(1));
    EXPECT_EQ(name(), "English (US) y");
    ASSERT_TRUE(switchLayout(session->busAddress(), 0));
    ASSERT_TRUE(told.waitForLast(0));
    EXPECT_EQ(name(), "German z");
}

}  // namespace
}  // namespace pellory::platform
