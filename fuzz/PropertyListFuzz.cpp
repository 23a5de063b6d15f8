// Preference files: whatever decodes encodes, and the encoding is stable.
#include <cstdint>

#include "PlatformKit/defaults/Defaults.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    auto decoded = decodePropertyList(bytes);
    if (!decoded) return 0;
    // What a file cannot carry is refused on reading, so whatever reads can be written back.
    auto encoded = encodeBinaryPropertyList(*decoded);
    FUZZ_CHECK(encoded.has_value());
    auto again = decodePropertyList(*encoded);
    FUZZ_CHECK(again.has_value());
    auto encodedAgain = encodeBinaryPropertyList(*again);
    FUZZ_CHECK(encodedAgain.has_value());
    FUZZ_CHECK(*encodedAgain == *encoded);
    return 0;
}
