// The bindings document's entries: whatever decodes as a binding writes back to the same
// binding, and every JSON value is kept as a generic value that writes back to itself.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

#include "CoreKit/bindings/BindingCoding.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return 0;

    if (auto mapping = decodeMapping(json)) {
        auto again = decodeMapping(encode(*mapping));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *mapping);
    }
    if (auto value = decodeJSONValue(json)) {
        const auto written = encode(*value);
        auto again = decodeJSONValue(written);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(encode(*again) == written);
    }
    return 0;
}
