// End to end over virtual devices made through /dev/uinput: run by run-uinput-tests.sh, and
// skipped where /dev/uinput cannot be written.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/testing/VirtualInputDevice.h"
#include "PlatformKitLinux/evdev/EvdevEventSystem.h"
#include "PlatformKitLinux/evdev/EvdevMultitouch.h"

namespace pellory::platform::evdev {
namespace {

using testing::VirtualInputDevice;

// Frames the service hands out, collected for the test's thread.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int32_t> counts;

    bool waitFor(std::size_t frames) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return counts.size() >= frames; });
    }
};

Received& received() {
    static Received instance;
    return instance;
}

std::int32_t onFrame(std::int32_t, const std::uint8_t*, std::int32_t count, double, std::int32_t) {
    {
        std::lock_guard lock(received().mutex);
        received().counts.push_back(count);
    }
    received().changed.notify_all();
    return 0;
}

TEST(EvdevUinput, AVirtualTouchpadsThreeFingerSwipeArrivesAsFramesAndItsUnpluggingEndsThem) {
    if (auto why = VirtualInputDevice::unavailable()) GTEST_SKIP() << *why;
    auto made = VirtualInputDevice::touchpad();
    ASSERT_TRUE(made) << made.error();
    auto pad = std::move(*made);
    EvdevMultitouch service;
    ASSERT_TRUE(service.load().has_value());
    const auto list = service.createDeviceList();
    ASSERT_TRUE(list && !list->empty());
    auto device = list->back();
    service.registerContactFrameCallback(*device, &onFrame);
    service.startDevice(*device, 0);

    for (int step = 0; step < 4; ++step) {
        for (int finger = 0; finger < 3; ++finger) {
            pad->write(EV_ABS, ABS_MT_SLOT, finger);
            if (step == 0) pad->write(EV_ABS, ABS_MT_TRACKING_ID, 100 + finger);
            pad->write(EV_ABS, ABS_MT_POSITION_X, 200 + 200 * finger);
            pad->write(EV_ABS, ABS_MT_POSITION_Y, 400 - 80 * step);
        }
        pad->report();
    }
    ASSERT_TRUE(received().waitFor(4));
    pad.reset();
    ASSERT_TRUE(received().waitFor(5));
    std::lock_guard lock(received().mutex);
    EXPECT_EQ(received().counts, (std::vector<std::int32_t>{3, 3, 3, 3, 0}));
    service.stopDevice(*device);
}

// Made after the service opened, as a touchpad plugged in later is: it is listed without a new
// service, and let go once it is gone.
TEST(EvdevUinput, AVirtualTouchpadMadeAfterTheServiceOpenedIsListedAndLetGo) {
    if (auto why = VirtualInputDevice::unavailable()) GTEST_SKIP() << *why;
    EvdevMultitouch service;
    ASSERT_TRUE(service.load().has_value());
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
    const ScopedConnection observing = service.observeDevices([&] {
        {
            std::lock_guard lock(mutex);
            ++changes;
        }
        changed.notify_all();
    });
    const auto waitForChanges = [&](int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return changes >= count; });
    };
    const auto before = service.createDeviceList()->size();

    auto made = VirtualInputDevice::touchpad();
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(waitForChanges(1));
    EXPECT_EQ(service.createDeviceList()->size(), before + 1);

    made->reset();
    ASSERT_TRUE(waitForChanges(2));
    EXPECT_EQ(service.createDeviceList()->size(), before);
}

TEST(EvdevUinput, AListenOnlyTapSeesAVirtualKeyboardsKeys) {
    if (auto why = VirtualInputDevice::unavailable()) GTEST_SKIP() << *why;
    auto made = VirtualInputDevice::keyboard();
    ASSERT_TRUE(made) << made.error();
    auto keyboard = std::move(*made);
    EvdevEventSystem events;
    const auto loop = RunLoop::spawn("evdev-tap-test");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> seen;
    auto tap = events.createTap(
        TapOptions::listenOnly, maskBit(EventTypes::keyDown) | maskBit(EventTypes::keyUp),
        [&](EventType, Event& event) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(event);
            }
            changed.notify_all();
            return true;
        },
        *loop);
    ASSERT_TRUE(tap.has_value()) << tap.error().description();
    events.sync();
    keyboard->write(EV_KEY, KEY_A, 1);
    keyboard->report();
    keyboard->write(EV_KEY, KEY_A, 0);
    keyboard->report();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[0].type, EventTypes::keyDown);
    EXPECT_EQ(seen[0].keyCode, 0);
    EXPECT_EQ(seen[1].type, EventTypes::keyUp);
    lock.unlock();
    tap->reset();
    loop->stop();
}

}  // namespace
}  // namespace pellory::platform::evdev
