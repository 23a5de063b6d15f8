#include "Pellory/menu/NotepadSection.h"

#include <QAction>
#include <QMenu>

#include "Pellory/everyday/NotepadWindow.h"
#include "Pellory/menu/MenuContent.h"

namespace pellory {

void appendNotepadSection(QMenu& menu, const MenuContext&, std::shared_ptr<NotepadWindow> notepadWindow) {
    MenuRows::addHeader(menu, "Notepad");
    // The title follows the note as the menu is built; the choice looks again when it runs.
    QAction* item = MenuRows::addItem(menu, notepadWindow->isVisible() ? "Close Notepad" : "Open Notepad",
                                      [weak = std::weak_ptr(notepadWindow)] {
                                          auto window = weak.lock();
                                          if (!window) return;
                                          if (window->isVisible())
                                              window->hide();
                                          else
                                              window->show();
                                      });
    item->setObjectName(QStringLiteral("notepadToggle"));
}

}  // namespace pellory
