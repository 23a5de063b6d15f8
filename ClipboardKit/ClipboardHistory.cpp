#include "ClipboardKit/ClipboardHistory.h"

#include <algorithm>
#include <numeric>

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/selection/Trimming.h"

namespace pellory {

ClipboardHistory::ClipboardHistory(int maximumItems) : maximumItems_(std::max(maximumItems, 1)) {}

std::vector<ClipboardItem> ClipboardHistory::pinned() const {
    std::vector<ClipboardItem> result;
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(result), [](const auto& i) { return i.isPinned; });
    return result;
}

std::vector<ClipboardItem> ClipboardHistory::unpinned() const {
    std::vector<ClipboardItem> result;
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(result), [](const auto& i) { return !i.isPinned; });
    return result;
}

void ClipboardHistory::insert(ClipboardItem item) {
    Keys keys{text::canonicalForm(item.text), text::matchingKey(item.text)};
    bool wasPinned = false;
    bool found = false;
    for (std::size_t i = keys_.size(); i-- > 0;) {
        if (keys_[i].canonical != keys.canonical) continue;
        // The first one's pin counts; walking backwards, that is the last seen.
        wasPinned = items_[i].isPinned;
        found = true;
        erase(i);
    }
    if (found) item.isPinned = item.isPinned || wasPinned;
    items_.insert(items_.begin(), std::move(item));
    keys_.insert(keys_.begin(), std::move(keys));
    pinnedFirst();
    trim();
}

void ClipboardHistory::setPinned(bool pinned, const platform::UUID& id) {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i.id == id; });
    if (found == items_.end()) return;
    const auto index = static_cast<std::size_t>(found - items_.begin());
    ClipboardItem item = std::move(items_[index]);
    Keys keys = std::move(keys_[index]);
    erase(index);
    item.isPinned = pinned;
    std::size_t place = 0;
    if (!pinned) {
        place = items_.size();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (!items_[i].isPinned && items_[i].copiedAt <= item.copiedAt) {
                place = i;
                break;
            }
        }
    }
    const auto offset = static_cast<std::ptrdiff_t>(place);
    items_.insert(items_.begin() + offset, std::move(item));
    keys_.insert(keys_.begin() + offset, std::move(keys));
    pinnedFirst();
    trim();
}

void ClipboardHistory::remove(const platform::UUID& id) {
    for (std::size_t i = items_.size(); i-- > 0;)
        if (items_[i].id == id) erase(i);
}

void ClipboardHistory::clear(bool keepingPinned) {
    for (std::size_t i = items_.size(); i-- > 0;)
        if (!keepingPinned || !items_[i].isPinned) erase(i);
}

std::string ClipboardHistory::clearSummary(bool keepingPinned) const {
    const auto all = items_.size();
    const auto pinnedCount =
        static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), [](const auto& i) { return i.isPinned; }));
    const auto copies = [](std::size_t count) { return std::to_string(count) + (count == 1 ? " copy" : " copies"); };
    if (!keepingPinned) return all == 0 ? "Nothing to clear" : "Cleared " + copies(all);
    const auto cleared = all - pinnedCount;
    if (cleared == 0)
        return pinnedCount == 0 ? "Nothing to clear"
                                : "Kept " + std::to_string(pinnedCount) + " pinned, nothing else to clear";
    if (pinnedCount == 0) return "Cleared " + copies(cleared);
    return "Cleared " + copies(cleared) + ", kept " + std::to_string(pinnedCount) + " pinned";
}

std::vector<ClipboardItem> ClipboardHistory::search(std::string_view query) const {
    const std::string_view trimmed = text::trimmingWhitespaceAndNewlines(query);
    if (trimmed.empty()) return items_;
    const std::string key = text::matchingKey(trimmed);
    std::vector<ClipboardItem> result;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (keys_[i].matching.find(key) != std::string::npos) result.push_back(items_[i]);
    return result;
}

void ClipboardHistory::setMaximum(int maximum) {
    maximumItems_ = std::max(maximum, 1);
    trim();
}

void ClipboardHistory::pinnedFirst() {
    std::vector<std::size_t> order(items_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return items_[i].isPinned; });
    if (std::is_sorted(order.begin(), order.end())) return;
    std::vector<ClipboardItem> items;
    std::vector<Keys> keys;
    items.reserve(items_.size());
    keys.reserve(keys_.size());
    for (std::size_t i : order) {
        items.push_back(std::move(items_[i]));
        keys.push_back(std::move(keys_[i]));
    }
    items_ = std::move(items);
    keys_ = std::move(keys);
}

void ClipboardHistory::trim() {
    const auto pinnedCount =
        static_cast<long>(std::count_if(items_.begin(), items_.end(), [](const auto& i) { return i.isPinned; }));
    const long unpinnedCount = static_cast<long>(items_.size()) - pinnedCount;
    long excess = unpinnedCount - std::max(static_cast<long>(maximumItems_) - pinnedCount, 0L);
    for (std::size_t i = items_.size(); excess > 0 && i-- > 0;) {
        if (items_[i].isPinned) continue;
        erase(i);
        --excess;
    }
}

void ClipboardHistory::erase(std::size_t index) {
    const auto offset = static_cast<std::ptrdiff_t>(index);
    items_.erase(items_.begin() + offset);
    keys_.erase(keys_.begin() + offset);
}

}  // namespace pellory
