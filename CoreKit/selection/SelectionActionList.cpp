#include "CoreKit/selection/SelectionActionList.h"

#include <nlohmann/json.hpp>

#include "CoreKit/bindings/BindingCoding.h"

namespace pellory {

SelectionActionList SelectionActionList::replacingActions(std::vector<SelectionAction> newActions) const {
    return {std::move(newActions), unknown};
}

std::optional<SelectionActionList::Entry> SelectionActionList::decodeEntry(const nlohmann::json& element) {
    if (auto action = SelectionAction::decode(element)) return Known{std::move(*action)};
    auto value = decodeJSONValue(element);
    if (!value) return std::nullopt;
    return Unknown{std::move(*value)};
}

std::optional<SelectionActionList> SelectionActionList::decode(std::string_view bytes) {
    const auto document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    SelectionActionList list;
    for (const auto& element : document) {
        auto entry = decodeEntry(element);
        // Every parsed JSON value reads as a JSONValue; should one not, losing it silently
        // would be worse than treating the whole stored value as unreadable.
        if (!entry) return std::nullopt;
        if (auto* known = std::get_if<Known>(&*entry))
            list.actions.push_back(std::move(known->action));
        else
            list.unknown.push_back(std::move(std::get<Unknown>(*entry).value));
    }
    return list;
}

std::optional<std::string> SelectionActionList::encoded() const {
    try {
        auto array = nlohmann::json::array();
        for (const auto& action : actions) array.push_back(action.encoded());
        for (const auto& value : unknown) array.push_back(encode(value));
        return array.dump();
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON.
        return std::nullopt;
    }
}

}  // namespace pellory
