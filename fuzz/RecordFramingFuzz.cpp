// Records read off a message socket: the lengths and bytes are whatever the peer chose to send.
// The first byte sets the size bound (small bounds reach the refusals), the second how the
// stream is cut into reads.
#include <cstdint>
#include <string>
#include <string_view>

#include "PlatformKit/ipc/RecordFraming.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t maximum = std::size_t{data[0]} * 4;
    const std::size_t chunk = 1 + data[1] % 16;
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    RecordReader reader(maximum);
    std::string reframed;
    bool failed = false;
    for (std::size_t offset = 0; offset < stream.size() && !failed; offset += chunk) {
        if (auto fed = reader.feed(stream.substr(offset, chunk)); !fed) {
            FUZZ_CHECK(fed.error().kind == FramingError::Kind::oversize);
            failed = true;
        }
        while (auto record = reader.next()) {
            FUZZ_CHECK(record->size() <= maximum);
            const auto framed = frameRecord(*record, maximum);
            FUZZ_CHECK(framed.has_value());
            reframed += *framed;
        }
    }
    // The records read, framed again, are the stream's own bytes.
    FUZZ_CHECK(stream.starts_with(reframed));
    if (failed) {
        FUZZ_CHECK(reader.failed());
        FUZZ_CHECK(!reader.feed("more").has_value());
        FUZZ_CHECK(!reader.next().has_value());
    } else {
        // Nothing is lost: what is not a whole record yet is still held, and only then is the end
        // of the stream a cut.
        FUZZ_CHECK(reframed.size() + reader.bufferedSize() == stream.size());
        FUZZ_CHECK(reader.finish().has_value() == (reader.bufferedSize() == 0));
    }
    return 0;
}
