#include "PlatformKitLinux/evdev/TouchpadFrames.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "PlatformKit/multitouch/ContactRecord.h"

namespace pellory::platform::evdev {

namespace {

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

float normalised(int value, const AxisRange& range) {
    if (range.maximum <= range.minimum) return 0;
    const float share = static_cast<float>(value - range.minimum) / static_cast<float>(range.maximum - range.minimum);
    return std::clamp(share, 0.0f, 1.0f);
}

}  // namespace

double eventSeconds(const input_event& event) {
    return static_cast<double>(event.input_event_sec) + static_cast<double>(event.input_event_usec) / 1e6;
}

TouchpadFrames::TouchpadFrames(TouchpadAxes axes)
    : axes_(axes),
      slots_(static_cast<std::size_t>(std::max(axes.slotCount, 1))),
      records_(slots_.size() * ContactRecord::recordSize, 0) {}

bool TouchpadFrames::feed(const input_event& event) {
    if (event.type == EV_SYN) {
        if (event.code == SYN_DROPPED) {
            dropped_ = true;
            return false;
        }
        if (event.code != SYN_REPORT || dropped_) return false;
        return completeFrame(eventSeconds(event));
    }
    if (dropped_ || event.type != EV_ABS) return false;
    if (event.code == ABS_MT_SLOT) {
        currentSlot_ = event.value;
        return false;
    }
    if (currentSlot_ < 0 || static_cast<std::size_t>(currentSlot_) >= slots_.size()) return false;
    auto& slot = slots_[static_cast<std::size_t>(currentSlot_)];
    switch (event.code) {
    case ABS_MT_TRACKING_ID: slot.trackingId = event.value < 0 ? -1 : event.value; break;
    case ABS_MT_POSITION_X: slot.x = event.value; break;
    case ABS_MT_POSITION_Y: slot.y = event.value; break;
    case ABS_MT_PRESSURE: slot.pressure = event.value; break;
    case ABS_MT_TOUCH_MAJOR: slot.touchMajor = event.value; break;
    default: break;
    }
    return false;
}

void TouchpadFrames::resynchronise(std::span<const SlotSnapshot> slots, int currentSlot, double timestamp) {
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i] = i < slots.size() ? slots[i] : SlotSnapshot{};
    currentSlot_ = currentSlot;
    dropped_ = false;
    // The device's state is the truth even when no finger is down, so this frame always goes out.
    lastHadContacts_ = true;
    completeFrame(timestamp);
}

bool TouchpadFrames::unplug() {
    for (auto& slot : slots_) slot.trackingId = -1;
    dropped_ = false;
    return completeFrame(timestamp_);
}

bool TouchpadFrames::completeFrame(double timestamp) {
    std::int32_t count = 0;
    std::uint8_t* record = records_.data();
    for (const auto& slot : slots_) {
        if (slot.trackingId < 0) continue;
        float size = 0;
        if (axes_.touchMajor)
            size = normalised(slot.touchMajor, *axes_.touchMajor);
        else if (axes_.pressure)
            size = normalised(slot.pressure, *axes_.pressure);
        put32(record + ContactRecord::identifierOffset, static_cast<std::uint32_t>(slot.trackingId));
        put32(record + ContactRecord::stateOffset, static_cast<std::uint32_t>(ContactRecord::touchingState));
        put32(record + ContactRecord::xOffset, std::bit_cast<std::uint32_t>(normalised(slot.x, axes_.x)));
        // The pad's y grows downwards; the records' grows upwards.
        put32(record + ContactRecord::yOffset, std::bit_cast<std::uint32_t>(1.0f - normalised(slot.y, axes_.y)));
        put32(record + ContactRecord::sizeOffset, std::bit_cast<std::uint32_t>(size));
        record += ContactRecord::recordSize;
        ++count;
    }
    // Nothing to say between touches; one empty frame says the last finger lifted.
    if (count == 0 && !lastHadContacts_) return false;
    lastHadContacts_ = count > 0;
    count_ = count;
    timestamp_ = timestamp;
    return true;
}

}  // namespace pellory::platform::evdev
