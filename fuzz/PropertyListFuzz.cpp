// Preference files: whatever decodes encodes, and the encoding is stable.
#include <cstdint>

#include "PlatformKit/defaults/Defaults.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    auto decoded = decodePropertyList(bytes);
    if (!decoded) return 0;
    auto encoded = encodeBinaryPropertyList(*decoded);
    if (!encoded) return 0;  // texts the format cannot carry are refused, not written
    auto again = decodePropertyList(*encoded);
    FUZZ_CHECK(again.has_value());
    auto encodedAgain = encodeBinaryPropertyList(*again);
    FUZZ_CHECK(encodedAgain.has_value());
    FUZZ_CHECK(*encodedAgain == *encoded);
    return 0;
}
