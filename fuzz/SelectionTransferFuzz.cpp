// A selection read in pieces (INCR) and its bytes taken as text. Whatever pieces an owner sends,
// the bytes read are the pieces before the empty one that ends the transfer, in order, never
// more than the limit; a piece the property held only in part, or one past the limit, stops the
// read. Latin-1 becomes UTF-8 that reads back as the same bytes; compound text that is not ASCII
// is refused.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKitLinux/x11/SelectionTransfer.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform::x11;

namespace {

constexpr xcb_atom_t utf8String = 400;
constexpr xcb_atom_t compoundText = 401;

// UTF-8 of the first 256 code points back to Latin-1; nothing for anything else.
std::optional<std::string> latin1FromUtf8(std::string_view utf8) {
    std::string latin1;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            latin1 += static_cast<char>(lead);
            continue;
        }
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 == utf8.size()) return std::nullopt;
        const auto next = static_cast<unsigned char>(utf8[++i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        latin1 += static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F));
    }
    return latin1;
}

}  // namespace

// The first byte sets the limit. Then each piece: a byte for its type, one for its length, one
// for the bytes the property held beyond it, then its bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t maximumSize = std::size_t{data[0]} * 4;
    const xcb_atom_t types[] = {XCB_ATOM_STRING, utf8String, compoundText, XCB_ATOM_ATOM};
    IncrementalPieces pieces(maximumSize);
    std::string expected;
    xcb_atom_t expectedType = XCB_ATOM_NONE;
    auto step = IncrementalPieces::Step::more;
    std::size_t at = 1;
    while (step == IncrementalPieces::Step::more && at + 3 <= size) {
        const xcb_atom_t type = types[data[at] % 4];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 3);
        const std::uint32_t after = data[at + 2] < 0xF0 ? 0 : data[at + 2] - 0xEF;
        const std::string_view piece(reinterpret_cast<const char*>(data) + at + 3, length);
        at += 3 + length;

        FUZZ_CHECK(exceedsLimit(piece, after, maximumSize) == (after > 0 || piece.size() > maximumSize));
        step = pieces.add(type, piece, after);
        if (piece.empty() && after == 0) {
            FUZZ_CHECK(step == IncrementalPieces::Step::done);
        } else if (after > 0 || expected.size() + piece.size() > maximumSize) {
            FUZZ_CHECK(step == IncrementalPieces::Step::tooLarge);
        } else {
            FUZZ_CHECK(step == IncrementalPieces::Step::more);
            expected += piece;
            expectedType = type;
        }
        FUZZ_CHECK(pieces.bytes() == expected);
        FUZZ_CHECK(pieces.bytes().size() <= maximumSize);
        FUZZ_CHECK(pieces.type() == expectedType);
    }
    if (step != IncrementalPieces::Step::done) return 0;

    SelectionRead read;
    read.outcome = SelectionRead::Outcome::read;
    read.type = pieces.type();
    read.bytes = pieces.takeBytes();
    decodeSelectionText(read, compoundText);
    const bool ascii = std::ranges::all_of(expected, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (expectedType == XCB_ATOM_STRING) {
        FUZZ_CHECK(read.outcome == SelectionRead::Outcome::read);
        FUZZ_CHECK(latin1FromUtf8(read.bytes) == expected);
    } else if (expectedType == compoundText && !ascii) {
        FUZZ_CHECK(read.outcome == SelectionRead::Outcome::refused && read.bytes.empty());
    } else {
        FUZZ_CHECK(read.outcome == SelectionRead::Outcome::read && read.bytes == expected);
    }
    return 0;
}
