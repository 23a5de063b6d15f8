#include "Pellory/menu/MenuSections.h"

namespace pellory {

MenuSectionBuilder menuSectionBuilder(MenuBarSection section) {
    switch (section) {
    case MenuBarSection::masterToggle: return appendMasterToggle;
    case MenuBarSection::windowSnapping: return appendWindowSnappingSection;
    // Their services are not part of the program yet.
    case MenuBarSection::clipboard:
    case MenuBarSection::pomodoro:
    case MenuBarSection::system:
    case MenuBarSection::fans:
    case MenuBarSection::network:
    case MenuBarSection::keepAwake:
    case MenuBarSection::finder:
    case MenuBarSection::notepad:
    case MenuBarSection::vault: return nullptr;
    }
    return nullptr;
}

}  // namespace pellory
