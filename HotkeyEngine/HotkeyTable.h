#pragma once
// The enabled shortcut bindings by key combination: the first binding of each combination wins,
// later ones are kept aside as shadowed so they can be reported.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/Mapping.h"

namespace pellory {

class HotkeyTable {
public:
    HotkeyTable() = default;
    // Disabled bindings and gesture bindings are left out; scopes are not consulted.
    explicit HotkeyTable(const std::vector<Mapping>& mappings);

    // The binding for exactly this key code and modifier set; valid until the table changes.
    const Mapping* match(std::uint16_t keyCode, Modifiers modifiers) const;
    // Same, with the modifiers read from an event's flags.
    const Mapping* match(std::uint16_t keyCode, std::uint64_t flags) const;

    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }
    const std::unordered_map<HotkeySpec, Mapping>& entries() const { return entries_; }
    // Enabled shortcut bindings whose combination an earlier one took, in the order given.
    const std::vector<Mapping>& shadowed() const { return shadowed_; }

    friend bool operator==(const HotkeyTable&, const HotkeyTable&) = default;

private:
    std::unordered_map<HotkeySpec, Mapping> entries_;
    std::vector<Mapping> shadowed_;
};

}  // namespace pellory
