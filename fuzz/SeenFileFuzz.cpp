// The seen file: whatever decodes encodes again, reads back equal, and keeps its bounds once a
// host is recorded; whatever does not decode says why in a sentence.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "netshared/SeenStore.h"

using namespace pellory;
using namespace pellory::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto store = decodeSeenStore(text);
    if (!store) {
        FUZZ_CHECK(!store.error().description().empty());
        FUZZ_CHECK(store.error().description().back() == '.');
        return 0;
    }
    const std::string encoded = encodeSeenStore(*store);
    auto again = decodeSeenStore(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(encodeSeenStore(*again) == encoded);
    if (!store->apps.empty()) {
        const AppKey app{store->apps.begin()->first, ""};
        store->record("fuzz.example", app, 1);
        FUZZ_CHECK(store->hostCount(app) <= SeenStore::hostsPerApp);
        FUZZ_CHECK(store->appCount() <= SeenStore::appsKept);
        FUZZ_CHECK(store->knows("FUZZ.example", app));
    }
    return 0;
}
