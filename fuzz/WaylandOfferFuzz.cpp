// What a clipboard offer on Wayland brings from another client: the MIME types it lists, the
// password manager's markers, and its bytes read from a pipe in pieces. The types kept are each
// listed once, in the order first listed, and are types (printable, bounded, at most the maximum);
// the text is read through a type the offer lists; a copy is concealed exactly when it lists the
// concealed type or the hint with the value "secret"; the bytes read are the pieces before the
// end, in order, or nothing once they pass the limit.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKitLinux/wayland/OfferDecoding.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;
using namespace pellory::platform::wayland;

namespace {

bool isType(std::string_view type) {
    return !type.empty() && type.size() <= OfferedTypes::maximumTypeLength && std::ranges::all_of(type, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != 0x7F;
    });
}

std::string_view trimmed(std::string_view value) {
    while (!value.empty() && std::string_view(" \t\r\n").find(value.front()) != std::string_view::npos)
        value.remove_prefix(1);
    while (!value.empty() && std::string_view(" \t\r\n").find(value.back()) != std::string_view::npos)
        value.remove_suffix(1);
    return value;
}

}  // namespace

// The first byte sets the read's limit. Then records: a byte for the kind (0 a type the offer
// lists, 1 and 2 a piece of the transfer, 3 the hint's value, 4 to 7 a type named by the kind so
// that the markers come up often), one for the length, then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t limit = std::size_t{data[0]} * 3;
    const std::string_view named[] = {PasteboardType::plainText, PasteboardType::concealed,
                                      PasteboardType::passwordManagerHint, "UTF8_STRING"};
    OfferedTypes types;
    std::vector<std::string> expectedTypes;
    BoundedRead read(limit);
    std::string expectedBytes;
    auto expectedStep = BoundedRead::Step::more;
    std::optional<std::string> hint;
    std::size_t at = 1;
    while (at + 2 <= size) {
        const auto kind = data[at] % 8;
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        std::string_view bytes(reinterpret_cast<const char*>(data) + at + 2, length);
        at += 2 + length;
        if (kind >= 4) bytes = named[kind - 4];
        if (kind == 0 || kind >= 4) {
            const bool listed = std::ranges::find(expectedTypes, bytes) != expectedTypes.end();
            const bool keep = isType(bytes) && !listed && expectedTypes.size() < OfferedTypes::maximumTypes;
            FUZZ_CHECK(types.add(bytes) == keep);
            if (keep) expectedTypes.emplace_back(bytes);
            FUZZ_CHECK(types.list() == expectedTypes);
            FUZZ_CHECK(!isType(bytes) || types.contains(bytes) == (listed || keep));
        } else if (kind == 1 || kind == 2) {
            const auto step = read.add(bytes);
            if (expectedStep == BoundedRead::Step::more) {
                if (bytes.empty()) {
                    expectedStep = BoundedRead::Step::done;
                } else if (expectedBytes.size() + bytes.size() > limit) {
                    expectedStep = BoundedRead::Step::tooLarge;
                    expectedBytes.clear();
                } else {
                    expectedBytes += bytes;
                }
            }
            FUZZ_CHECK(step == expectedStep);
            FUZZ_CHECK(read.bytes() == expectedBytes);
            FUZZ_CHECK(read.bytes().size() <= limit);
        } else {
            hint = std::string(bytes);
        }
    }

    const auto& listed = types.list();
    const auto text = textType(listed);
    FUZZ_CHECK(!text || std::ranges::find(listed, *text) != listed.end());
    const bool hasPlain = std::ranges::find(listed, PasteboardType::plainText) != listed.end();
    FUZZ_CHECK(!hasPlain || text == std::string(PasteboardType::plainText));

    const bool concealedType = std::ranges::find(listed, PasteboardType::concealed) != listed.end();
    const bool hinted = std::ranges::find(listed, PasteboardType::passwordManagerHint) != listed.end();
    const bool expectedConcealed =
        concealedType ||
        (hinted && (!hint || hint->size() > PasteboardType::passwordManagerHintLimit || trimmed(*hint).empty() ||
                    std::ranges::any_of(trimmed(*hint),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) ||
                    trimmed(*hint) == PasteboardType::passwordManagerSecret));
    FUZZ_CHECK(isConcealed(listed, hint ? std::optional<std::string_view>(*hint) : std::nullopt) == expectedConcealed);
    return 0;
}
