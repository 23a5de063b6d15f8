#include "PlatformKitLinux/pasteboard/X11ClipboardReader.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/SelectionTransfer.h"

namespace pellory::platform {
namespace {

const Logger& clipboardReaderLog() {
    static const Logger logger("com.veskor.pellory", "clipboard");
    return logger;
}

constexpr std::string_view plainTextType = "text/plain";

x11::SelectionLimits clipboardLimits() {
    return {.answerTimeout = X11ClipboardReader::transferLimit,
            .whole = X11ClipboardReader::transferLimit,
            .maximumSize = X11ClipboardReader::limit};
}

}  // namespace

X11ClipboardReader::X11ClipboardReader(std::optional<std::string> display) : display_(std::move(display)) {
    if (display_ && display_->empty()) display_.reset();
}

X11ClipboardReader::~X11ClipboardReader() = default;

std::shared_ptr<x11::Connection> X11ClipboardReader::connection() {
    {
        std::lock_guard lock(mutex_);
        if (connection_ && !connection_->isLost()) return connection_;
    }
    std::string why;
    if (!display_) {
        why = "The clipboard cannot be read in the background: DISPLAY is not set, so there is no X server to ask.";
    } else {
        auto opened = x11::Connection::open(*display_);
        if (opened) {
            std::lock_guard lock(mutex_);
            // Another read may have opened one meanwhile; the first stays.
            if (!connection_ || connection_->isLost()) connection_ = *std::move(opened);
            told_.reset();
            return connection_;
        }
        why = "The clipboard cannot be read in the background: " + opened.error();
    }
    {
        std::lock_guard lock(mutex_);
        if (told_ == why) return nullptr;
        told_ = why;
    }
    clipboardReaderLog().notice("{public}", why);
    return nullptr;
}

std::optional<std::string> X11ClipboardReader::text() { return readText().text; }

TextReading X11ClipboardReader::readText() {
    expectOffMainThread("reading the clipboard");
    const auto x11 = connection();
    if (!x11) return {};
    auto read = x11::readSelectionText(*x11, x11->atom("CLIPBOARD"), clipboardLimits());
    if (read.outcome != x11::SelectionRead::Outcome::read) {
        if (read.whyUnread) clipboardReaderLog().info("The clipboard's text was {public}.", *read.whyUnread);
        return {std::nullopt,
                read.outcome == x11::SelectionRead::Outcome::tooLarge ? TextUnread::tooLarge : TextUnread::notSent};
    }
    return {std::move(read.bytes)};
}

std::vector<std::string> X11ClipboardReader::types() {
    expectOffMainThread("reading the clipboard");
    std::vector<std::string> types;
    const auto x11 = connection();
    if (!x11) return types;
    const std::array targetsTarget{x11->atom("TARGETS")};
    const auto read = x11::readSelection(*x11, x11->atom("CLIPBOARD"), targetsTarget, clipboardLimits());
    if (read.outcome != x11::SelectionRead::Outcome::read || read.type != XCB_ATOM_ATOM) return types;
    std::vector<xcb_atom_t> targets(read.bytes.size() / sizeof(xcb_atom_t));
    std::memcpy(targets.data(), read.bytes.data(), targets.size() * sizeof(xcb_atom_t));

    const std::array transferOnly{x11->atom("TARGETS"), x11->atom("MULTIPLE"), x11->atom("TIMESTAMP"),
                                  x11->atom("SAVE_TARGETS"), x11->atom("DELETE")};
    const std::array textForms{x11->atom("UTF8_STRING"), xcb_atom_t{XCB_ATOM_STRING}, x11->atom("TEXT"),
                               x11->atom("COMPOUND_TEXT")};
    // Every name asked at once: one wait, not one for each target.
    std::vector<xcb_get_atom_name_cookie_t> names;
    bool hasText = false;
    for (const auto target : targets) {
        if (std::ranges::find(transferOnly, target) != transferOnly.end()) continue;
        if (std::ranges::find(textForms, target) != textForms.end()) {
            hasText = true;
            continue;
        }
        names.push_back(xcb_get_atom_name(x11->raw(), target));
    }
    if (hasText) types.emplace_back(plainTextType);
    for (const auto cookie : names) {
        const auto name = x11->reply(cookie, xcb_get_atom_name_reply, transferLimit);
        if (!name) continue;
        std::string type(xcb_get_atom_name_name(name->get()),
                         static_cast<std::size_t>(xcb_get_atom_name_name_length(name->get())));
        if (std::ranges::find(types, type) == types.end()) types.push_back(std::move(type));
    }
    return types;
}

std::optional<std::string> X11ClipboardReader::data(std::string_view type) {
    if (type == plainTextType) return text();
    expectOffMainThread("reading the clipboard");
    const auto x11 = connection();
    if (!x11) return std::nullopt;
    const std::array target{x11->atom(type)};
    auto read = x11::readSelection(*x11, x11->atom("CLIPBOARD"), target, clipboardLimits());
    if (read.outcome != x11::SelectionRead::Outcome::read) return std::nullopt;
    // A type's bytes come as bytes: a value of numbers (atoms, integers, windows) is none.
    constexpr std::array numeric{
        xcb_atom_t{XCB_ATOM_ATOM},     xcb_atom_t{XCB_ATOM_INTEGER},  xcb_atom_t{XCB_ATOM_CARDINAL},
        xcb_atom_t{XCB_ATOM_WINDOW},   xcb_atom_t{XCB_ATOM_DRAWABLE}, xcb_atom_t{XCB_ATOM_PIXMAP},
        xcb_atom_t{XCB_ATOM_BITMAP},   xcb_atom_t{XCB_ATOM_COLORMAP}, xcb_atom_t{XCB_ATOM_CURSOR},
        xcb_atom_t{XCB_ATOM_VISUALID}, xcb_atom_t{XCB_ATOM_FONT}};
    if (std::ranges::find(numeric, read.type) != numeric.end()) return std::nullopt;
    return std::move(read.bytes);
}

}  // namespace pellory::platform
