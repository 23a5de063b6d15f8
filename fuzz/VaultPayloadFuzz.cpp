// The vault's payload, a JSON array of item records: whatever decodes writes back to the same
// items and the same kept records of unknown kinds, and every item's list summary and masks hold
// their shape.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/selection/Trimming.h"
#include "VaultKit/VaultCrypto.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;
namespace VC = VaultCrypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = VC::decodePayload(bytes);
    if (!decoded) {
        FUZZ_CHECK(decoded.error() == VC::corrupt);
        return 0;
    }
    const auto encoded = VC::encodePayload(decoded->items, decoded->kept);
    FUZZ_CHECK(encoded.has_value());
    const auto again = VC::decodePayload(*encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->kept == decoded->kept);
    FUZZ_CHECK(again->items.size() == decoded->items.size());
    for (std::size_t i = 0; i < again->items.size(); ++i) {
        const auto& before = decoded->items[i];
        const auto& after = again->items[i];
        FUZZ_CHECK(after.id == before.id && after.kind == before.kind);
        FUZZ_CHECK(after.title == before.title && after.values == before.values);
        const auto drift = after.updated - before.updated;
        FUZZ_CHECK(drift < std::chrono::milliseconds(1) && drift > -std::chrono::milliseconds(1));

        const VaultEntry entry = before.entry();
        FUZZ_CHECK(!entry.title.empty());
        for (const auto& [field, value] : before.values) {
            const std::string grouped = Masking::mask(value, Masking::Style::grouped);
            FUZZ_CHECK(text::characterCount(grouped) == text::characterCount(value) || !text::isValidUTF8(value));
            FUZZ_CHECK(text::characterCount(Masking::mask(value, Masking::Style::tail)) <= 20);
            (void)Masking::formatCardNumber(value);
            (void)Masking::cardBrand(value);
            (void)Masking::passesLuhn(value);
            FUZZ_CHECK(text::characterCount(Masking::formatExpiry(value)) <= 5);
        }
        const VaultItem tidy = before.tidied();
        FUZZ_CHECK(tidy.tidied() == tidy);
    }
    return 0;
}
