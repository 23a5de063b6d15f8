#pragma once
// The clipboard read from any thread, without the user-interface toolkit, whose clipboard serves
// only its own thread. A read waits on whoever holds the contents, so it runs off the main thread
// and each read ends within a bounded time. The program installs the window system's reader at
// start; where none is installed a read off the toolkit's thread gives nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory::platform {

class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;

    // The contents as UTF-8 text; nothing when they have none, when nobody holds them, or when
    // their holder did not send them in time.
    virtual std::optional<std::string> text() = 0;
    // text() with the reason it gave nothing; where the reader cannot tell, "not sent".
    virtual TextReading readText() { return {text()}; }
    // The types (MIME types) of the contents; empty when nobody holds them.
    virtual std::vector<std::string> types() = 0;
    // The bytes of one type; nothing when the contents have no such type.
    virtual std::optional<std::string> data(std::string_view type) = 0;
};

// The installed reader, or nothing.
std::shared_ptr<ClipboardReader> installedClipboardReader();
void installClipboardReader(std::shared_ptr<ClipboardReader> reader);

}  // namespace pellory::platform
