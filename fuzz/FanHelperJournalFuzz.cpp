// The fan helper's journal as read from disk: whatever decodes encodes again and reads back with
// the same fans and release.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fanhelper/FanHelperJournal.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto record = FanHelperJournal::decode(bytes);
    if (!record) return 0;
    const auto again = FanHelperJournal::decode(FanHelperJournal::encode(*record));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->fans == record->fans);
    FUZZ_CHECK(again->lastRelease.has_value() == record->lastRelease.has_value());
    if (record->lastRelease) {
        FUZZ_CHECK(again->lastRelease->fans == record->lastRelease->fans);
        // Readings may hold not-a-number, so they are compared as they are written.
        const auto& readings = record->lastRelease->readings;
        FUZZ_CHECK(again->lastRelease->readings.size() == readings.size());
        for (std::size_t i = 0; i < readings.size(); ++i)
            FUZZ_CHECK(FanHelperReply::encode(again->lastRelease->readings[i]) == FanHelperReply::encode(readings[i]));
        FUZZ_CHECK(again->lastRelease->reason == record->lastRelease->reason);
    }
    return 0;
}
