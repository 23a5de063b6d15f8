#pragma once
// Reading the multitouch service's contact records into touches. A pure function over bytes,
// kept inline because it runs on every frame and because the fuzz target links nothing else.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "PlatformKit/multitouch/ContactRecord.h"
#include "gestures/Touch.h"

namespace pellory::ContactRecords {

inline constexpr std::size_t recordSize = platform::ContactRecord::recordSize;

// States 1, 3 and 4 are a finger on the pad; every other value (hovering, lifting, gone,
// unknown) is not.
constexpr bool isTouchingState(std::int32_t state) { return state == 1 || state == 3 || state == 4; }

namespace contactBytes {
inline std::uint32_t read32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
}  // namespace contactBytes

// One record; `record` holds at least recordSize bytes. The floats are widened unchanged.
inline Touch decodeRecord(const std::uint8_t* record) {
    using platform::ContactRecord;
    Touch touch;
    touch.id = static_cast<std::int32_t>(contactBytes::read32(record + ContactRecord::identifierOffset));
    touch.isTouching =
        isTouchingState(static_cast<std::int32_t>(contactBytes::read32(record + ContactRecord::stateOffset)));
    touch.x = std::bit_cast<float>(contactBytes::read32(record + ContactRecord::xOffset));
    touch.y = std::bit_cast<float>(contactBytes::read32(record + ContactRecord::yOffset));
    touch.pressure = std::bit_cast<float>(contactBytes::read32(record + ContactRecord::sizeOffset));
    return touch;
}

// The first `count` records of `bytes`, in order; nothing when `count` is below 1. Only whole
// records are read: a count larger than the bytes hold gives the records that are there.
inline std::vector<Touch> decode(std::span<const std::uint8_t> bytes, std::int64_t count) {
    std::vector<Touch> touches;
    if (count < 1) return touches;
    const auto available = bytes.size() / recordSize;
    const auto records = static_cast<std::uint64_t>(count) < available ? static_cast<std::size_t>(count) : available;
    touches.reserve(records);
    for (std::size_t i = 0; i < records; ++i) touches.push_back(decodeRecord(bytes.data() + i * recordSize));
    return touches;
}

// The service's form: `count` records at `data`, or none when `data` is null.
inline std::vector<Touch> decode(const std::uint8_t* data, std::int32_t count) {
    if (data == nullptr || count < 1) return {};
    return decode(std::span<const std::uint8_t>(data, static_cast<std::size_t>(count) * recordSize), count);
}

}  // namespace pellory::ContactRecords
