#include "Pellory/menu/MenuSections.h"

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/menu/ClipboardSection.h"
#include "Pellory/menu/FinderSection.h"
#include "Pellory/menu/FanSection.h"
#include "Pellory/menu/KeepAwakeSection.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/NetworkSection.h"
#include "Pellory/menu/NotepadSection.h"
#include "Pellory/menu/PomodoroSection.h"
#include "Pellory/menu/SystemSection.h"
#include "Pellory/menu/VaultSection.h"

namespace pellory {

namespace {

// These sections confirm and warn with the shell's toast, so a menu built without the shell
// leaves them out.
void appendClipboard(QMenu& menu, const MenuContext& context) {
    if (context.shell)
        appendClipboardSection(menu, context, context.coordinator->clipboard(), context.coordinator->notepad(),
                               *context.shell);
}

void appendPomodoro(QMenu& menu, const MenuContext& context) {
    if (context.shell) appendPomodoroSection(menu, context, context.coordinator->pomodoro(), context.shell->toast);
}

void appendKeepAwake(QMenu& menu, const MenuContext& context) {
    if (context.shell) appendKeepAwakeSection(menu, context, context.coordinator->awake(), context.shell->toast);
}

void appendFinder(QMenu& menu, const MenuContext& context) {
    if (context.shell) appendFinderSection(menu, context, context.shell->toast);
}

void appendNotepad(QMenu& menu, const MenuContext& context) {
    if (!context.notepadWindow) return;
    if (auto window = context.notepadWindow()) appendNotepadSection(menu, context, std::move(window));
}

void appendVault(QMenu& menu, const MenuContext& context) {
    if (context.showVault) appendVaultSection(menu, context, context.showVault);
}

}  // namespace

MenuSectionBuilder menuSectionBuilder(MenuBarSection section) {
    switch (section) {
    case MenuBarSection::masterToggle: return appendMasterToggle;
    case MenuBarSection::windowSnapping: return appendWindowSnappingSection;
    case MenuBarSection::clipboard: return appendClipboard;
    case MenuBarSection::pomodoro: return appendPomodoro;
    case MenuBarSection::keepAwake: return appendKeepAwake;
    case MenuBarSection::notepad: return appendNotepad;
    case MenuBarSection::finder: return appendFinder;
    case MenuBarSection::vault: return appendVault;
    case MenuBarSection::fans: return appendFanSection;
    case MenuBarSection::system: return appendSystemSection;
    case MenuBarSection::network: return appendNetworkSection;
    }
    return nullptr;
}

}  // namespace pellory
