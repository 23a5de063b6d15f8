#include "ClipboardKit/ClipboardItem.h"

#include <algorithm>

#include "CoreKit/foundation/UnicodeText.h"

namespace pellory {

std::string ClipboardItem::preview() const {
    constexpr std::size_t longest = 60;
    std::string joined;
    bool pendingSpace = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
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
    // As a person counts them: a final line break ends the last line and starts none; CR LF and a
    // lone CR each break a line once.
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++breaks;
    const bool endsBroken = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    return breaks + 1 - (endsBroken ? 1 : 0);
}

}  // namespace pellory
