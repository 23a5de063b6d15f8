// Contact frames from the multitouch service: a record count followed by packed 96-byte
// contact records, decoded into touches and the frame's derived values.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "PlatformKit/multitouch/ContactRecord.h"
#include "fuzz/FuzzCheck.h"
#include "gestures/ContactRecords.h"
#include "gestures/TouchFrame.h"

using namespace pellory;

namespace {

std::uint32_t read32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool sameBits(double decoded, std::uint32_t stored) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(decoded)) == stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first four bytes are the count the service reports; the records follow.
    if (size < 4) return 0;
    const auto count = static_cast<std::int32_t>(read32(data));
    const std::span<const std::uint8_t> records(data + 4, size - 4);

    const auto touches = ContactRecords::decode(records, count);
    const std::size_t whole = records.size() / ContactRecords::recordSize;
    const std::size_t expected = count < 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), whole);
    FUZZ_CHECK(touches.size() == expected);

    std::size_t touching = 0;
    for (std::size_t i = 0; i < touches.size(); ++i) {
        const std::uint8_t* record = records.data() + i * ContactRecords::recordSize;
        const auto state = static_cast<std::int32_t>(read32(record + 20));
        FUZZ_CHECK(touches[i].id == static_cast<std::int32_t>(read32(record + 16)));
        FUZZ_CHECK(touches[i].isTouching == (state == 1 || state == 3 || state == 4));
        FUZZ_CHECK(sameBits(touches[i].x, read32(record + 32)) || std::isnan(touches[i].x));
        FUZZ_CHECK(sameBits(touches[i].y, read32(record + 36)) || std::isnan(touches[i].y));
        FUZZ_CHECK(sameBits(touches[i].pressure, read32(record + 48)) || std::isnan(touches[i].pressure));
        touching += touches[i].isTouching ? 1 : 0;
    }
    if (count >= 1 && static_cast<std::size_t>(count) <= whole) {
        // The service's pointer-and-count form reads the same records.
        const auto viaPointer = ContactRecords::decode(records.data(), count);
        FUZZ_CHECK(viaPointer.size() == touches.size());
        for (std::size_t i = 0; i < touches.size(); ++i)
            FUZZ_CHECK(viaPointer[i].id == touches[i].id && viaPointer[i].isTouching == touches[i].isTouching);
    }

    const TouchFrame frame{touches, 0};
    FUZZ_CHECK(frame.activeCount() == touching);
    FUZZ_CHECK(frame.active().size() == touching);
    FUZZ_CHECK(frame.centroid().has_value() == (touching > 0));
    const auto spread = frame.spread();
    FUZZ_CHECK(spread.has_value() == (touching >= 2));
    if (spread && !std::isnan(*spread)) FUZZ_CHECK(*spread >= 0);
    return 0;
}
