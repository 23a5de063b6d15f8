#pragma once
// The user's order and visibility of the menu's sections, and the stored form of the
// "menuBarItems" preference: a compact JSON array of {"section": name, "isEnabled": bool}.
// Every layout returned here is normal: each section exactly once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/settings/MenuBarItem.h"

namespace pellory::MenuBarLayout {

// Every section in case order, all shown.
std::vector<MenuBarItem> default_();

// The stored layout, normalized; nothing when the text is not an array of entries that each
// have a string "section" and a Boolean "isEnabled". Unknown section names are dropped.
std::optional<std::vector<MenuBarItem>> decode(std::string_view jsonText);

// Keeps the first entry of each section in order, then appends the missing sections, shown.
std::vector<MenuBarItem> normalized(const std::vector<MenuBarItem>& items);

// Compact JSON, keys "section" then "isEnabled".
std::string encode(const std::vector<MenuBarItem>& items);

}  // namespace pellory::MenuBarLayout
