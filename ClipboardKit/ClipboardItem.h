#pragma once
// One recorded copy of the clipboard history. Only isPinned changes after an item is made.
#include <cstddef>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/foundation/UUID.h"

namespace pellory {

struct ClipboardItem {
    platform::UUID id;
    std::string text;
    platform::WallTime copiedAt;
    std::optional<std::string> sourceBundleID;
    std::optional<std::string> sourceAppName;
    bool isPinned = false;

    // One line for lists and menus: line feeds and tabs become spaces, runs of spaces one, none
    // at either end; at most 60 characters, a longer one cut to 59 and an ellipsis.
    std::string preview() const;
    // One more than the number of line feeds.
    std::size_t lineCount() const;

    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

}  // namespace pellory
