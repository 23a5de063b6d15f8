// The fan helper's records and the program's call, each chosen by the first byte: whatever
// decodes encodes again and reads back the same.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fanshared/FanHelperReply.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;
using namespace pellory::FanHelperReply;

namespace {

void checkStatus(const Status& status) {
    FUZZ_CHECK(state(rawValue(status.state)) == status.state);
    if (status.request) {
        FUZZ_CHECK(status.request->level >= 0 && status.request->level <= 1);
        FUZZ_CHECK(!status.request->isMax || status.request->level == 1);
    }
    if (status.lastRelease) FUZZ_CHECK(!status.lastRelease->reasonName().empty());
}

// Dates travel as floating-point seconds, so only records without one must come back byte for byte.
template <class T>
T roundTrip(const T& value, bool exact) {
    const std::string encoded = encode(value);
    FUZZ_CHECK(!encoded.empty());
    auto again = decode<T>(encoded);
    FUZZ_CHECK(again.has_value());
    if (exact) FUZZ_CHECK(encode(*again) == encoded);
    return *again;
}

template <class T>
std::expected<T, DecodingError> decoded(std::string_view body) {
    auto value = decode<T>(body);
    if (!value) FUZZ_CHECK(!value.error().description().empty());
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7) {
    case 0:
        if (auto hello = decoded<Hello>(body)) roundTrip(*hello, true);
        break;
    case 1:
        if (auto status = decoded<Status>(body)) {
            checkStatus(*status);
            const Status back = roundTrip(*status, !status->lastRelease);
            FUZZ_CHECK(back.fans.size() == status->fans.size());
            FUZZ_CHECK(back.reason == status->reason && back.state == status->state);
        }
        break;
    case 2:
        if (auto result = decoded<ApplyResult>(body)) {
            checkStatus(result->status);
            roundTrip(*result, !result->status.lastRelease);
        }
        break;
    case 3:
        if (auto result = decoded<ReleaseResult>(body)) {
            checkStatus(result->status);
            const ReleaseResult back = roundTrip(*result, !result->status.lastRelease);
            FUZZ_CHECK(back.fans == result->fans && back.unrecorded == result->unrecorded);
        }
        break;
    case 4:
        if (auto call = decoded<FanHelperCall>(body)) {
            roundTrip(*call, true);
            if (auto request = FanRequest::make(call->level, call->max))
                FUZZ_CHECK(request->level >= 0 && request->level <= 1);
        }
        break;
    case 5:
        if (auto request = decoded<FanRequest>(body)) {
            FUZZ_CHECK(std::isfinite(request->level) && request->level >= 0 && request->level <= 1);
            FUZZ_CHECK(roundTrip(*request, true) == *request);
        }
        break;
    default:
        if (auto release = decoded<FanRelease>(body)) {
            const FanRelease back = roundTrip(*release, false);
            FUZZ_CHECK(back.readingsSummary() == release->readingsSummary());
        }
        break;
    }
    return 0;
}
