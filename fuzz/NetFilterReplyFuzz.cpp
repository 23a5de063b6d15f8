// The filter program's replies, each record chosen by the first byte: whatever decodes encodes
// again and reads back the same (non-finite numbers included, through their texts).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "netshared/NetFilterReply.h"

using namespace pellory::net;

namespace {

template <class Record>
void roundTrip(std::string_view body) {
    auto record = NetFilterReply::decode<Record>(body);
    if (!record) return;
    const std::string encoded = NetFilterReply::encode(*record);
    // Every record decoded can be written back, text that is not UTF-8 included.
    FUZZ_CHECK(encoded != "{}");
    auto again = NetFilterReply::decode<Record>(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(NetFilterReply::encode(*again) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: roundTrip<NetFilterReply::Hello>(body); break;
    case 1: roundTrip<NetFilterReply::Flow>(body); break;
    case 2: roundTrip<NetFilterReply::Flows>(body); break;
    default: roundTrip<NetFilterReply::Status>(body); break;
    }
    return 0;
}
