#include "CoreKit/selection/SelectionBarLabels.h"

namespace pellory {

std::string_view rawValue(SelectionBarLabels labels) {
    switch (labels) {
    case SelectionBarLabels::icon: return "icon";
    case SelectionBarLabels::text: return "text";
    case SelectionBarLabels::both: return "both";
    }
    return "icon";
}

std::string_view displayName(SelectionBarLabels labels) {
    switch (labels) {
    case SelectionBarLabels::icon: return "Icons";
    case SelectionBarLabels::text: return "Words";
    case SelectionBarLabels::both: return "Icons and words";
    }
    return "Icons";
}

std::optional<SelectionBarLabels> selectionBarLabelsNamed(std::string_view text) {
    for (auto labels : allSelectionBarLabels)
        if (rawValue(labels) == text) return labels;
    return std::nullopt;
}

}  // namespace pellory
