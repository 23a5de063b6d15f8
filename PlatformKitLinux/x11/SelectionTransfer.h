#pragma once
// Reading an X selection (PRIMARY, CLIPBOARD): its owner converts it into a property of a window
// of ours, a large one in pieces (INCR), each announced by a change of that property. Every answer
// of the owner is awaited a bounded time and the whole read has its limit, so an owner that is
// hung, or trickles its pieces, cannot hold the reader; what is larger than the limit is not read.
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform::x11 {

class Connection;

struct SelectionLimits {
    // For each answer of the owner: the conversion, then each piece.
    Duration answerTimeout = std::chrono::seconds(2);
    // For the whole read, every target tried included.
    std::chrono::steady_clock::duration whole = std::chrono::seconds(2);
    std::size_t maximumSize = std::size_t{1} << 20;
};

struct SelectionRead {
    enum class Outcome {
        read,
        // Nobody owns the selection, or its owner has no such form.
        refused,
        // The owner did not answer in time.
        unanswered,
        tooLarge,
        tooSlow,
    };
    Outcome outcome = Outcome::refused;
    std::string bytes;
    // The type the owner gave the bytes (UTF8_STRING, STRING, ATOM…).
    xcb_atom_t type = XCB_ATOM_NONE;

    // Why an offered selection was not read ("larger than 1 MiB and not read"), else nothing.
    std::optional<std::string> whyUnread;
};

// Asks for the selection in each of `targets` in turn until its owner does not refuse one.
SelectionRead readSelection(Connection& connection, xcb_atom_t selection, std::span<const xcb_atom_t> targets,
                            const SelectionLimits& limits);

// The selection's text as UTF-8: as UTF8_STRING, else as STRING (Latin-1), else as TEXT (where the
// owner's answer is UTF-8, Latin-1, or compound text that is plain ASCII). A text in another form
// counts as refused.
SelectionRead readSelectionText(Connection& connection, xcb_atom_t selection, const SelectionLimits& limits);

// The pieces of an incremental (INCR) transfer put together as they come; an empty piece ends it.
class IncrementalPieces {
public:
    enum class Step { more, done, tooLarge };
    explicit IncrementalPieces(std::size_t maximumSize) : maximumSize_(maximumSize) {}
    // One piece as read: its type, its bytes and how many more the property held.
    Step add(xcb_atom_t type, std::string_view piece, std::uint32_t bytesAfter);
    const std::string& bytes() const { return bytes_; }
    std::string takeBytes() { return std::move(bytes_); }
    // The type of the last piece that had bytes.
    xcb_atom_t type() const { return type_; }

private:
    std::size_t maximumSize_;
    std::string bytes_;
    xcb_atom_t type_ = XCB_ATOM_NONE;
};

// Whether a value read at once is over the limit: the property held more than was read, or more
// than `maximumSize`.
bool exceedsLimit(std::string_view bytes, std::uint32_t bytesAfter, std::size_t maximumSize);

// A read selection's bytes as text: Latin-1 (STRING) becomes UTF-8, and compound text that is not
// plain ASCII counts as refused.
void decodeSelectionText(SelectionRead& read, xcb_atom_t compoundText);

// Latin-1 bytes as UTF-8.
std::string utf8FromLatin1(std::string_view latin1);

}  // namespace pellory::platform::x11
