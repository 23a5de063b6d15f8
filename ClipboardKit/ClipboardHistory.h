#pragma once
// The clipboard history: newest first, pinned items held at the top and never trimmed, no two
// items with canonically equivalent texts, and at most maximumItems items unless the pinned ones
// alone are more. A plain value; the live one belongs to ClipboardMonitor.
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardKit/ClipboardItem.h"

namespace pellory {

class ClipboardHistory {
public:
    // The maximum is at least 1.
    explicit ClipboardHistory(int maximumItems);

    const std::vector<ClipboardItem>& items() const { return items_; }
    int maximumItems() const { return maximumItems_; }
    std::vector<ClipboardItem> pinned() const;
    std::vector<ClipboardItem> unpinned() const;

    // Puts the item first among its kind, replacing items of the same text (whose pin it keeps),
    // then trims.
    void insert(ClipboardItem item);
    // Pins (to the top) or unpins (back among the unpinned by date) the first item with the id.
    void setPinned(bool pinned, const platform::UUID& id);
    void remove(const platform::UUID& id);
    void clear(bool keepingPinned);
    // The sentence that says what clear(keepingPinned) would do; changes nothing.
    std::string clearSummary(bool keepingPinned) const;
    // The items whose text contains the query trimmed of white space, ignoring case and
    // diacritics; every item for an empty query.
    std::vector<ClipboardItem> search(std::string_view query) const;
    // The maximum is at least 1; trims.
    void setMaximum(int maximum);

    friend bool operator==(const ClipboardHistory& a, const ClipboardHistory& b) {
        return a.items_ == b.items_ && a.maximumItems_ == b.maximumItems_;
    }

private:
    // What comparing and searching need of an item's text, made once when it comes in.
    struct Keys {
        std::string canonical;
        std::string matching;
    };

    void pinnedFirst();
    void trim();
    void erase(std::size_t index);

    std::vector<ClipboardItem> items_;
    std::vector<Keys> keys_;  // one per item, in the same order
    int maximumItems_ = 1;
};

}  // namespace pellory
