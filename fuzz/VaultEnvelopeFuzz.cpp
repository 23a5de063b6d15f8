// The vault's envelope as the keychain hands it back: whatever decodes encodes to an envelope
// that decodes to the same members, and opening its boxes with any key fails cleanly.
#include <cstdint>
#include <string_view>

#include "VaultKit/VaultCrypto.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;
namespace VC = VaultCrypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = VC::decodeEnvelope(bytes);
    if (!decoded) return 0;

    const auto again = VC::decodeEnvelope(VC::encode(*decoded));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->version == decoded->version && again->iterations == decoded->iterations);
    FUZZ_CHECK(again->salt == decoded->salt && again->verifier == decoded->verifier);
    FUZZ_CHECK(again->payload == decoded->payload && again->protection == decoded->protection);

    // No derivation here: its cost is the envelope's to declare. A fixed key stands in.
    const VC::Key key;
    for (const auto* box : {&decoded->verifier, &decoded->payload}) {
        const auto opened = VC::open(*box, key);
        if (!opened) {
            const bool tooShort = box->size() < VC::nonceBytes + VC::tagBytes;
            FUZZ_CHECK(opened.error() == (tooShort ? VC::corrupt : VC::wrongPassphrase));
        }
    }
    const auto records = VC::items(*decoded, key);
    if (!records) FUZZ_CHECK(records.error() == VC::corrupt);
    const auto plain = VC::unprotectedItems(*decoded);
    if (decoded->protection == VC::Protection::passphrase) FUZZ_CHECK(!plain && plain.error() == VC::wrongPassphrase);
    if (plain) {
        const auto rewritten = VC::makeUnprotectedEnvelope(plain->items, plain->kept);
        FUZZ_CHECK(rewritten.has_value());
        const auto reread = VC::unprotectedItems(*rewritten);
        FUZZ_CHECK(reread.has_value() && reread->items.size() == plain->items.size() && reread->kept == plain->kept);
    }
    return 0;
}
