#pragma once
// One entry of the menu layout: a section and whether it is shown.
#include <string_view>

#include "CoreKit/settings/MenuBarSection.h"

namespace pellory {

struct MenuBarItem {
    MenuBarSection section = MenuBarSection::masterToggle;
    bool isEnabled = true;

    std::string_view id() const { return rawValue(section); }
    friend bool operator==(const MenuBarItem&, const MenuBarItem&) = default;
};

}  // namespace pellory
