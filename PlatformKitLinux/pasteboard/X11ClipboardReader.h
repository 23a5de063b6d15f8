#pragma once
// The CLIPBOARD selection read through xcb, on a connection of its own that opens on the first
// read and again after the server went, so a read from any thread waits on nothing but the
// clipboard's owner: every answer of the owner is awaited at most 2 seconds, the whole read ends
// within 2 seconds, and a text larger than 1 MiB is not read. Without an X server every read gives
// nothing, and the first says why in the log.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/pasteboard/ClipboardReader.h"

namespace pellory::platform {
namespace x11 {
class Connection;
}

class X11ClipboardReader final : public ClipboardReader {
public:
    // `display` names the X server (":0"); nothing where the session has none.
    explicit X11ClipboardReader(std::optional<std::string> display);
    ~X11ClipboardReader() override;
    X11ClipboardReader(const X11ClipboardReader&) = delete;
    X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

    std::optional<std::string> text() override;
    // A text larger than the limit is told apart from one its owner refused or did not send in time.
    TextReading readText() override;
    // The owner's targets by name, the text forms (UTF8_STRING, STRING, TEXT…) as "text/plain" and
    // the targets that only serve the transfer (TARGETS, MULTIPLE…) left out.
    std::vector<std::string> types() override;
    // "text/plain" is the text; any other type is asked for by its name, and a value its owner
    // sends as numbers (atoms, integers, windows) is none.
    std::optional<std::string> data(std::string_view type) override;

    static constexpr std::size_t limit = std::size_t{1} << 20;
    static constexpr std::chrono::seconds transferLimit{2};

private:
    // The open connection, or nothing (and the reason logged, once for each new reason).
    std::shared_ptr<x11::Connection> connection();

    std::optional<std::string> display_;
    std::mutex mutex_;
    std::shared_ptr<x11::Connection> connection_;
    std::optional<std::string> told_;
};

}  // namespace pellory::platform
