#include "gestures/GestureTable.h"

namespace pellory {

GestureTable::GestureTable(const std::vector<Mapping>& mappings) {
    for (const auto& mapping : mappings) {
        const auto* gesture = mapping.trigger.gesture();
        if (!mapping.isEnabled || gesture == nullptr) continue;
        if (entries.contains(*gesture))
            shadowed.push_back(mapping);
        else
            entries.emplace(*gesture, mapping);
    }
}

std::set<std::int64_t> GestureTable::boundFingerCounts() const {
    std::set<std::int64_t> counts;
    for (const auto& [gesture, mapping] : entries) counts.insert(gesture.fingerCount);
    return counts;
}

const Mapping* GestureTable::match(const GestureSpec& gesture) const {
    if (entries.empty()) return nullptr;
    auto found = entries.find(gesture);
    return found == entries.end() ? nullptr : &found->second;
}

}  // namespace pellory
