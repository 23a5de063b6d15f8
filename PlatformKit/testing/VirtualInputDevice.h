#pragma once
// Virtual input devices made through /dev/uinput, for tests that run the input-device backends
// end to end. Destroying one unplugs it.
#include <expected>
#include <memory>
#include <optional>
#include <string>

struct libevdev;
struct libevdev_uinput;

namespace pellory::platform::testing {

class VirtualInputDevice {
public:
    // Why no virtual device can be made here, or nothing when one can.
    static std::optional<std::string> unavailable();
    // Whether the kernel keeps the time stamps written with events (Linux 6.5 and later); older
    // kernels stamp each event as it arrives, so a test cannot set a gesture's pace.
    static bool keepsWrittenTimes();

    // A clickpad with five multitouch slots, x from 0 to 1000 and y from 0 to 500.
    static std::expected<std::unique_ptr<VirtualInputDevice>, std::string> touchpad();
    // A keyboard with the keys from Escape to the keypad's full stop.
    static std::expected<std::unique_ptr<VirtualInputDevice>, std::string> keyboard();

    explicit VirtualInputDevice(const char* name);
    ~VirtualInputDevice();
    VirtualInputDevice(const VirtualInputDevice&) = delete;
    VirtualInputDevice& operator=(const VirtualInputDevice&) = delete;

    // Stamped by the kernel as they arrive.
    void write(unsigned type, unsigned code, int value);
    void report() { write(0 /* EV_SYN */, 0 /* SYN_REPORT */, 0); }
    // Stamped with the given time on the monotonic clock, in seconds; see keepsWrittenTimes().
    void writeAt(double monotonicSeconds, unsigned type, unsigned code, int value);
    void reportAt(double monotonicSeconds) { writeAt(monotonicSeconds, 0, 0, 0); }

    // The device's node under /dev/input.
    std::string node() const;

private:
    std::expected<void, std::string> create();
    libevdev* device_;
    libevdev_uinput* uinput_ = nullptr;
};

}  // namespace pellory::platform::testing
