#pragma once
// How the selection bar looks, stored under "selectionAppearance" as a compact JSON object
// with "size", "labels" and "isBold"; all three are required to read it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "CoreKit/selection/SelectionBarLabels.h"
#include "CoreKit/selection/SelectionBarSize.h"

namespace pellory {

struct SelectionAppearance {
    SelectionBarSize size = SelectionBarSize::medium;
    SelectionBarLabels labels = SelectionBarLabels::icon;
    bool isBold = false;

    // Medium, icons only, not bold.
    static const SelectionAppearance default_;

    static std::optional<SelectionAppearance> decode(std::string_view jsonText);
    std::string encoded() const;

    friend bool operator==(const SelectionAppearance&, const SelectionAppearance&) = default;
};

inline const SelectionAppearance SelectionAppearance::default_{};

}  // namespace pellory

template <>
struct std::hash<pellory::SelectionAppearance> {
    std::size_t operator()(const pellory::SelectionAppearance& appearance) const noexcept {
        return (static_cast<std::size_t>(appearance.size) * 3 + static_cast<std::size_t>(appearance.labels)) * 2 +
               (appearance.isBold ? 1 : 0);
    }
};
