// End to end over virtual devices made through /dev/uinput: run by run-uinput-tests.sh, and
// skipped where /dev/uinput cannot be written.
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKitLinux/evdev/EvdevEventSystem.h"
#include "PlatformKitLinux/evdev/EvdevMultitouch.h"

namespace pellory::platform::evdev {
namespace {

// A virtual device; destroying it unplugs it.
class VirtualDevice {
public:
    static std::unique_ptr<VirtualDevice> touchpad() {
        auto device = std::make_unique<VirtualDevice>("Virtual test touchpad");
        libevdev_enable_property(device->device_, INPUT_PROP_POINTER);
        libevdev_enable_property(device->device_, INPUT_PROP_BUTTONPAD);
        libevdev_enable_event_code(device->device_, EV_KEY, BTN_LEFT, nullptr);
        libevdev_enable_event_code(device->device_, EV_KEY, BTN_TOOL_FINGER, nullptr);
        input_absinfo x{0, 0, 1000, 0, 0, 10};
        input_absinfo y{0, 0, 500, 0, 0, 10};
        input_absinfo slots{0, 0, 4, 0, 0, 0};
        input_absinfo ids{0, 0, 65535, 0, 0, 0};
        for (auto [axis, info] : {std::pair{ABS_X, &x},
                                  {ABS_Y, &y},
                                  {ABS_MT_POSITION_X, &x},
                                  {ABS_MT_POSITION_Y, &y},
                                  {ABS_MT_SLOT, &slots},
                                  {ABS_MT_TRACKING_ID, &ids}})
            libevdev_enable_event_code(device->device_, EV_ABS, static_cast<unsigned>(axis), info);
        return device->create() ? std::move(device) : nullptr;
    }
    static std::unique_ptr<VirtualDevice> keyboard() {
        auto device = std::make_unique<VirtualDevice>("Virtual test keyboard");
        for (unsigned key = KEY_ESC; key <= KEY_KPDOT; ++key)
            libevdev_enable_event_code(device->device_, EV_KEY, key, nullptr);
        return device->create() ? std::move(device) : nullptr;
    }

    explicit VirtualDevice(const char* name) : device_(libevdev_new()) { libevdev_set_name(device_, name); }
    ~VirtualDevice() {
        if (uinput_) libevdev_uinput_destroy(uinput_);
        libevdev_free(device_);
    }
    void write(unsigned type, unsigned code, int value) { libevdev_uinput_write_event(uinput_, type, code, value); }
    void report() { write(EV_SYN, SYN_REPORT, 0); }

private:
    bool create() {
        return libevdev_uinput_create_from_device(device_, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput_) == 0 &&
               libevdev_uinput_get_devnode(uinput_) != nullptr;
    }
    libevdev* device_;
    libevdev_uinput* uinput_ = nullptr;
};

bool uinputWritable() { return ::access("/dev/uinput", W_OK) == 0; }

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
    if (!uinputWritable()) GTEST_SKIP() << "/dev/uinput cannot be written here.";
    auto pad = VirtualDevice::touchpad();
    ASSERT_NE(pad, nullptr);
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

TEST(EvdevUinput, AListenOnlyTapSeesAVirtualKeyboardsKeys) {
    if (!uinputWritable()) GTEST_SKIP() << "/dev/uinput cannot be written here.";
    auto keyboard = VirtualDevice::keyboard();
    ASSERT_NE(keyboard, nullptr);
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
