#include "PlatformKitLinux/x11/SelectionTransfer.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "PlatformKitLinux/x11/Connection.h"

namespace pellory::platform::x11 {
namespace {

std::string describeSize(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

SelectionRead unread(SelectionRead::Outcome outcome, std::string why) {
    SelectionRead read;
    read.outcome = outcome;
    read.whyUnread = std::move(why);
    return read;
}

// One conversion to `target`, on a window made for it: a late answer to an earlier one cannot be
// taken for this one's.
SelectionRead convertSelection(Connection& x11, xcb_atom_t selection, xcb_atom_t target, const SelectionLimits& limits,
                               std::chrono::steady_clock::time_point ends) {
    auto* raw = x11.raw();
    const auto tooLarge = [&] {
        return unread(SelectionRead::Outcome::tooLarge,
                      "larger than " + describeSize(limits.maximumSize) + " and not read");
    };
    const xcb_window_t window = xcb_generate_id(raw);
    const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(raw, 0, window, x11.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &propertyChanges);
    const auto property = x11.atom("PELLORY_SELECTION");
    const auto incremental = x11.atom("INCR");
    std::mutex notifyMutex;
    std::condition_variable notified;
    std::optional<bool> converted;
    int newValues = 0;  // changes of the property since the conversion was answered
    SelectionRead result;
    result.outcome = SelectionRead::Outcome::unanswered;
    {
        auto subscription = x11.subscribe([&](const xcb_generic_event_t& event) {
            const auto type = event.response_type & 0x7f;
            std::lock_guard guard(notifyMutex);
            if (type == XCB_SELECTION_NOTIFY) {
                const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
                if (notify.requestor != window) return;
                converted = notify.property != XCB_ATOM_NONE;
                newValues = 0;
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
                if (change.window != window || change.atom != property || change.state != XCB_PROPERTY_NEW_VALUE)
                    return;
                ++newValues;
            } else {
                return;
            }
            notified.notify_all();
        });
        xcb_convert_selection(raw, window, selection, target, property, XCB_CURRENT_TIME);
        x11.flush();
        std::unique_lock wait(notifyMutex);
        notified.wait_until(wait, std::min(ends, std::chrono::steady_clock::now() + limits.answerTimeout),
                            [&] { return converted.has_value(); });
        const auto answer = converted;
        wait.unlock();

        // Read and deleted, which also asks an incremental sender for its next piece.
        const auto take = [&] {
            return x11.reply(xcb_get_property(raw, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                              static_cast<std::uint32_t>(limits.maximumSize / 4 + 1)),
                             xcb_get_property_reply, limits.answerTimeout);
        };
        const auto bytes = [](const xcb_get_property_reply_t& value) {
            return std::string_view(static_cast<const char*>(xcb_get_property_value(&value)),
                                    static_cast<std::size_t>(xcb_get_property_value_length(&value)));
        };
        if (answer && !*answer) {
            result.outcome = SelectionRead::Outcome::refused;
        } else if (answer) {
            if (auto value = take()) {
                if ((*value)->type != incremental) {
                    if (exceedsLimit(bytes(**value), (*value)->bytes_after, limits.maximumSize)) {
                        result = tooLarge();
                    } else {
                        result.outcome = SelectionRead::Outcome::read;
                        result.bytes = std::string(bytes(**value));
                        result.type = (*value)->type;
                    }
                } else {
                    IncrementalPieces pieces(limits.maximumSize);
                    while (true) {
                        wait.lock();
                        const auto pieceEnds = std::min(ends, std::chrono::steady_clock::now() + limits.answerTimeout);
                        const bool more = notified.wait_until(wait, pieceEnds, [&] { return newValues > 0; });
                        if (more) --newValues;
                        wait.unlock();
                        if (std::chrono::steady_clock::now() >= ends) {
                            result = unread(SelectionRead::Outcome::tooSlow, "sent too slowly and not read");
                            break;
                        }
                        if (!more) break;
                        auto piece = take();
                        if (!piece) break;
                        const auto step = pieces.add((*piece)->type, bytes(**piece), (*piece)->bytes_after);
                        if (step == IncrementalPieces::Step::done) {
                            result.outcome = SelectionRead::Outcome::read;
                            result.type = pieces.type();
                            result.bytes = pieces.takeBytes();
                            break;
                        }
                        if (step == IncrementalPieces::Step::tooLarge) {
                            result = tooLarge();
                            break;
                        }
                    }
                }
            }
        }
    }
    // An incremental sender left half-way stops when the window goes.
    xcb_destroy_window(raw, window);
    x11.flush();
    return result;
}

bool isAscii(std::string_view bytes) {
    return std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

SelectionRead readSelection(Connection& connection, xcb_atom_t selection, std::span<const xcb_atom_t> targets,
                            const SelectionLimits& limits) {
    const auto ends = std::chrono::steady_clock::now() + limits.whole;
    SelectionRead read;
    for (const auto target : targets) {
        if (target == XCB_ATOM_NONE) continue;
        read = convertSelection(connection, selection, target, limits, ends);
        if (read.outcome != SelectionRead::Outcome::refused || std::chrono::steady_clock::now() >= ends) break;
    }
    return read;
}

SelectionRead readSelectionText(Connection& connection, xcb_atom_t selection, const SelectionLimits& limits) {
    const xcb_atom_t targets[] = {connection.atom("UTF8_STRING"), XCB_ATOM_STRING, connection.atom("TEXT")};
    auto read = readSelection(connection, selection, targets, limits);
    decodeSelectionText(read, connection.atom("COMPOUND_TEXT"));
    return read;
}

IncrementalPieces::Step IncrementalPieces::add(xcb_atom_t type, std::string_view piece, std::uint32_t bytesAfter) {
    if (piece.empty() && bytesAfter == 0) return Step::done;
    if (bytesAfter > 0 || piece.size() > maximumSize_ - bytes_.size()) return Step::tooLarge;
    type_ = type;
    bytes_ += piece;
    return Step::more;
}

bool exceedsLimit(std::string_view bytes, std::uint32_t bytesAfter, std::size_t maximumSize) {
    return bytesAfter > 0 || bytes.size() > maximumSize;
}

void decodeSelectionText(SelectionRead& read, xcb_atom_t compoundText) {
    if (read.outcome != SelectionRead::Outcome::read) return;
    if (read.type == XCB_ATOM_STRING) {
        read.bytes = utf8FromLatin1(read.bytes);
    } else if (read.type == compoundText && !isAscii(read.bytes)) {
        // Compound text switches character sets with escapes, which are not decoded here.
        read.outcome = SelectionRead::Outcome::refused;
        read.bytes.clear();
    }
}

std::string utf8FromLatin1(std::string_view latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char c : latin1) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

}  // namespace pellory::platform::x11
