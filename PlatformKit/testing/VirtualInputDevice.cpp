#include "PlatformKit/testing/VirtualInputDevice.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pellory::platform::testing {

std::optional<std::string> VirtualInputDevice::unavailable() {
    if (::access("/dev/uinput", W_OK) != 0)
        return "/dev/uinput is missing or cannot be written here, so no virtual input device can be made.";
    return std::nullopt;
}

bool VirtualInputDevice::keepsWrittenTimes() {
    utsname name{};
    if (::uname(&name) != 0) return false;
    int major = 0, minor = 0;
    if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 6 || (major == 6 && minor >= 5);
}

std::expected<std::unique_ptr<VirtualInputDevice>, std::string> VirtualInputDevice::touchpad() {
    auto device = std::make_unique<VirtualInputDevice>("Virtual test touchpad");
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
    if (auto created = device->create(); !created) return std::unexpected(created.error());
    return device;
}

std::expected<std::unique_ptr<VirtualInputDevice>, std::string> VirtualInputDevice::keyboard() {
    auto device = std::make_unique<VirtualInputDevice>("Virtual test keyboard");
    for (unsigned key = KEY_ESC; key <= KEY_KPDOT; ++key)
        libevdev_enable_event_code(device->device_, EV_KEY, key, nullptr);
    if (auto created = device->create(); !created) return std::unexpected(created.error());
    return device;
}

VirtualInputDevice::VirtualInputDevice(const char* name) : device_(libevdev_new()) { libevdev_set_name(device_, name); }

VirtualInputDevice::~VirtualInputDevice() {
    if (uinput_) libevdev_uinput_destroy(uinput_);
    libevdev_free(device_);
}

std::expected<void, std::string> VirtualInputDevice::create() {
    const int error = libevdev_uinput_create_from_device(device_, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput_);
    if (error != 0)
        return std::unexpected(std::string("The virtual input device could not be made: ") + std::strerror(-error) +
                               ".");
    if (libevdev_uinput_get_devnode(uinput_) == nullptr)
        return std::unexpected(std::string("The virtual input device was made but has no node under /dev/input."));
    return {};
}

void VirtualInputDevice::write(unsigned type, unsigned code, int value) {
    libevdev_uinput_write_event(uinput_, type, code, value);
}

void VirtualInputDevice::writeAt(double monotonicSeconds, unsigned type, unsigned code, int value) {
    input_event event{};
    const double whole = std::floor(monotonicSeconds);
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(whole);
    event.input_event_usec = static_cast<decltype(event.input_event_usec)>((monotonicSeconds - whole) * 1e6);
    event.type = static_cast<std::uint16_t>(type);
    event.code = static_cast<std::uint16_t>(code);
    event.value = value;
    [[maybe_unused]] const auto written = ::write(libevdev_uinput_get_fd(uinput_), &event, sizeof event);
}

std::string VirtualInputDevice::node() const {
    const char* node = libevdev_uinput_get_devnode(uinput_);
    return node ? node : "";
}

}  // namespace pellory::platform::testing
