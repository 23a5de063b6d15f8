#pragma once
// The configured selection-bar buttons in the stored form of "selectionActions": a JSON array
// of entries. Entries this build cannot read are kept as they were read and written back after
// the buttons, so an older build never destroys what a newer one stored.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CoreKit/foundation/JSONValue.h"
#include "CoreKit/selection/SelectionAction.h"

namespace pellory {

struct SelectionActionList {
    struct Known {
        SelectionAction action;
    };
    struct Unknown {
        JSONValue value;
    };
    // One element of the stored array, as read.
    using Entry = std::variant<Known, Unknown>;

    std::vector<SelectionAction> actions;  // in stored order
    std::vector<JSONValue> unknown;        // in stored order

    // The same preserved entries with other buttons; every edit of the buttons goes through it.
    SelectionActionList replacingActions(std::vector<SelectionAction> newActions) const;
    std::size_t unknownCount() const { return unknown.size(); }

    // Compact JSON with every object's members sorted: the buttons, then the preserved
    // entries. Nothing when writing fails, and the caller then writes nothing.
    std::optional<std::string> encoded() const;
    // Nothing unless the bytes are a JSON array; once they are, no element makes it fail.
    static std::optional<SelectionActionList> decode(std::string_view bytes);
    // An element that is no readable button is kept as an unknown entry.
    static std::optional<Entry> decodeEntry(const nlohmann::json& element);
};

}  // namespace pellory
