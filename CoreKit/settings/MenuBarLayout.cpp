#include "CoreKit/settings/MenuBarLayout.h"

#include <bitset>

#include "CoreKit/foundation/JSONCoding.h"

namespace pellory::MenuBarLayout {

std::vector<MenuBarItem> default_() {
    std::vector<MenuBarItem> items;
    for (auto section : allMenuBarSections) items.push_back({section, true});
    return items;
}

std::optional<std::vector<MenuBarItem>> decode(std::string_view jsonText) {
    const auto document = json::Json::parse(jsonText, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    std::vector<MenuBarItem> items;
    for (const auto& entry : document) {
        auto name = json::string(entry, "section");
        auto isEnabled = json::boolean(entry, "isEnabled");
        if (!name || !isEnabled) return std::nullopt;
        // A section of a newer build is dropped, not a reason to lose the whole layout.
        if (auto section = sectionNamed(*name)) items.push_back({*section, *isEnabled});
    }
    return normalized(items);
}

std::vector<MenuBarItem> normalized(const std::vector<MenuBarItem>& items) {
    std::bitset<allMenuBarSections.size()> seen;
    std::vector<MenuBarItem> result;
    for (const auto& item : items) {
        const auto index = static_cast<std::size_t>(item.section);
        if (seen.test(index)) continue;
        seen.set(index);
        result.push_back(item);
    }
    for (auto section : allMenuBarSections)
        if (!seen.test(static_cast<std::size_t>(section))) result.push_back({section, true});
    return result;
}

std::string encode(const std::vector<MenuBarItem>& items) {
    auto array = json::OrderedJson::array();
    for (const auto& item : items)
        array.push_back({{"section", std::string(rawValue(item.section))}, {"isEnabled", item.isEnabled}});
    return array.dump();
}

}  // namespace pellory::MenuBarLayout
