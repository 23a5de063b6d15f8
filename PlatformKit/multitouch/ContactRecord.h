#pragma once
// One contact of a multitouch frame in the service's record format: fixed-size records packed
// one after another, little-endian, fields at fixed offsets and every other byte unused.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellory::platform {

struct ContactRecord {
    static constexpr std::size_t recordSize = 96;
    static constexpr std::size_t identifierOffset = 16;  // signed 32-bit
    static constexpr std::size_t stateOffset = 20;       // signed 32-bit
    static constexpr std::size_t xOffset = 32;           // 32-bit float
    static constexpr std::size_t yOffset = 36;           // 32-bit float
    static constexpr std::size_t sizeOffset = 48;        // 32-bit float

    // The state of a finger resting on or moving over the pad.
    static constexpr std::int32_t touchingState = 4;

    std::int32_t identifier = 0;  // follows one finger from frame to frame
    std::int32_t state = touchingState;
    float x = 0;  // normalised to the pad: 0 to 1, left to right
    float y = 0;  // normalised to the pad: 0 to 1, bottom to top
    float size = 0;

    friend bool operator==(const ContactRecord&, const ContactRecord&) = default;
};

// The records packed in the service's format, unused bytes zero.
std::vector<std::uint8_t> encodeContactRecords(std::span<const ContactRecord> records);

}  // namespace pellory::platform
