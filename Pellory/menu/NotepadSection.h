#pragma once
// void appendNotepadSection(QMenu& menu, const MenuContext& context, std::shared_ptr<NotepadWindow> notepadWindow)
//
// "Notepad": the item that opens or closes the note.
#include <memory>

class QMenu;

namespace pellory {

class NotepadWindow;
struct MenuContext;

void appendNotepadSection(QMenu& menu, const MenuContext& context, std::shared_ptr<NotepadWindow> notepadWindow);

}  // namespace pellory
