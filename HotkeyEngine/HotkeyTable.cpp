#include "HotkeyEngine/HotkeyTable.h"

namespace pellory {

HotkeyTable::HotkeyTable(const std::vector<Mapping>& mappings) {
    for (const auto& mapping : mappings) {
        if (!mapping.isEnabled) continue;
        const HotkeySpec* spec = mapping.trigger.hotkey();
        if (!spec) continue;
        if (entries_.contains(*spec))
            shadowed_.push_back(mapping);
        else
            entries_.emplace(*spec, mapping);
    }
}

const Mapping* HotkeyTable::match(std::uint16_t keyCode, Modifiers modifiers) const {
    if (entries_.empty()) return nullptr;
    const auto found = entries_.find(HotkeySpec{keyCode, modifiers});
    return found == entries_.end() ? nullptr : &found->second;
}

const Mapping* HotkeyTable::match(std::uint16_t keyCode, std::uint64_t flags) const {
    return match(keyCode, Modifiers::fromEventFlags(flags));
}

}  // namespace pellory
