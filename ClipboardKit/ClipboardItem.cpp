#include "ClipboardKit/ClipboardItem.h"

#include <algorithm>

#include "CoreKit/foundation/UnicodeText.h"

namespace pellory {

std::string ClipboardItem::preview() const {
    constexpr std::size_t longest = 60;
    std::string joined;
    bool pendingSpace = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            pendingSpace = !joined.empty();
            continue;
        }
        if (pendingSpace) joined.push_back(' ');
        pendingSpace = false;
        joined.push_back(c);
    }
    // Counting stops just past the limit, so a long text costs no more than a short one.
    const std::string_view kept = text::characterPrefix(joined, longest + 1);
    if (kept.size() == joined.size() && text::characterCount(kept) <= longest) return joined;
    return std::string(text::characterPrefix(joined, longest - 1)) + "\u2026";
}

std::size_t ClipboardItem::lineCount() const {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace pellory
