#pragma once
// A touchpad's multitouch (protocol B) events turned into the multitouch service's frames, with
// no device behind it: the reader thread feeds what it read, tests feed recorded streams. Each
// SYN_REPORT completes a frame of packed contact records (ContactRecord.h) while fingers are down,
// and one empty frame when the last finger lifts.
#include <linux/input.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pellory::platform::evdev {

struct AxisRange {
    int minimum = 0;
    int maximum = 0;
    friend bool operator==(const AxisRange&, const AxisRange&) = default;
};

// What the device reports, as its absolute axes describe it.
struct TouchpadAxes {
    AxisRange x;
    AxisRange y;
    int slotCount = 0;
    std::optional<AxisRange> pressure;    // ABS_MT_PRESSURE
    std::optional<AxisRange> touchMajor;  // ABS_MT_TOUCH_MAJOR, preferred for the contact's size
    friend bool operator==(const TouchpadAxes&, const TouchpadAxes&) = default;
};

// One slot as the device holds it now; trackingId -1 is an empty slot.
struct SlotSnapshot {
    int trackingId = -1;
    int x = 0;
    int y = 0;
    int pressure = 0;
    int touchMajor = 0;
};

class TouchpadFrames {
public:
    explicit TouchpadFrames(TouchpadAxes axes);

    // True when `event` completed a frame, which records() and the rest then describe.
    bool feed(const input_event& event);
    // After a SYN_DROPPED nothing is believed until the device's own slot state arrives here:
    // fingers that stayed down keep their identifiers, and only fingers that really lifted end.
    bool awaitsResynchronisation() const { return dropped_; }
    // Always completes a frame, the device's state now.
    void resynchronise(std::span<const SlotSnapshot> slots, int currentSlot, double timestamp);
    // The device went away: its fingers end. True when that completed a (final, empty) frame.
    bool unplug();

    const std::uint8_t* records() const { return records_.data(); }
    std::int32_t count() const { return count_; }
    double timestamp() const { return timestamp_; }

    const TouchpadAxes& axes() const { return axes_; }

private:
    bool completeFrame(double timestamp);

    TouchpadAxes axes_;
    std::vector<SlotSnapshot> slots_;
    int currentSlot_ = 0;
    bool dropped_ = false;
    bool lastHadContacts_ = false;
    std::vector<std::uint8_t> records_;
    std::int32_t count_ = 0;
    double timestamp_ = 0;
};

double eventSeconds(const input_event& event);

}  // namespace pellory::platform::evdev
