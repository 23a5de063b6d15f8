#pragma once
// The enabled trackpad-gesture bindings, one per gesture: the first enabled binding of each
// gesture wins and the later ones are kept aside as shadowed. Scopes are not consulted: a
// trackpad binding fires whichever application is frontmost.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/Mapping.h"

namespace pellory {

struct GestureTable {
    std::unordered_map<GestureSpec, Mapping> entries;
    std::vector<Mapping> shadowed;  // in the order given

    GestureTable() = default;
    explicit GestureTable(const std::vector<Mapping>& mappings);

    std::size_t count() const { return entries.size(); }
    bool isEmpty() const { return entries.empty(); }
    std::set<std::int64_t> boundFingerCounts() const;
    const Mapping* match(const GestureSpec& gesture) const;

    friend bool operator==(const GestureTable&, const GestureTable&) = default;
};

}  // namespace pellory
