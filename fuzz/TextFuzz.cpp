// Texts from outside: URLs, percent escapes, selected paths, identities and dates.
#include <cstdint>
#include <string>
#include <string_view>

#include "CoreKit/selection/SelectionPath.h"
#include "PlatformKit/foundation/Date.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/net/URL.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto url = platform::URL::parse(text)) {
        FUZZ_CHECK(url->absoluteString() == text);
        FUZZ_CHECK(!url->scheme().empty());
    }
    FUZZ_CHECK(platform::percent::decode(platform::percent::encode(text)) == std::string(text));

    if (auto path = SelectionPath::resolve(text, "/home/user")) {
        FUZZ_CHECK(!path->empty() && path->front() == '/');
        FUZZ_CHECK(path->size() < SelectionPath::maxPathLength);
        FUZZ_CHECK(path->size() == 1 || path->back() != '/');
    }
    if (auto id = platform::UUID::parse(text)) FUZZ_CHECK(platform::UUID::parse(id->uuidString()) == id);
    if (auto date = platform::dates::parseISO8601(text)) {
        (void)platform::dates::iso8601(*date);
    }
    return 0;
}
