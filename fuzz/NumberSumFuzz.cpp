// Selected text from other programs, summed in locales with each kind of separator.
#include <cstdint>
#include <string>
#include <string_view>

#include "CoreKit/selection/Trimming.h"
#include "SelectionKit/NumberSum.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const NumberLocale locales[] = {
        {U'.', {U','}, 3, 3},
        {U',', {U'.'}, 3, 3},
        {U',', {U'\u202f', U'\u00a0'}, 3, 3},
        {U'.', {U'\u2019', U'\''}, 3, 3},
        {U'.', {U','}, 3, 2},
    };
    for (const auto& locale : locales) {
        const auto result = NumberSum::sum(text, locale);
        if (!result) continue;
        FUZZ_CHECK(result->count >= 2);
        FUZZ_CHECK(static_cast<std::size_t>(result->count) <= size);
        const std::string formatted = result->formatted(locale);
        FUZZ_CHECK(!formatted.empty() && text::isValidUTF8(formatted));
        const Decimal magnitude = result->total.isNegative() ? -result->total : result->total;
        FUZZ_CHECK(Decimal::parse(magnitude.description()) == magnitude);
    }
    if (const auto value = Decimal::parse(text)) {
        FUZZ_CHECK(Decimal::parse(value->description()) == value);
        FUZZ_CHECK(*value + -*value == Decimal());
    }
    return 0;
}
