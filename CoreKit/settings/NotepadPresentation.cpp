#include "CoreKit/settings/NotepadPresentation.h"

namespace pellory {

std::string_view rawValue(NotepadPresentation presentation) {
    return presentation == NotepadPresentation::window ? "window" : "underMenuBar";
}

std::string_view displayName(NotepadPresentation presentation) {
    return presentation == NotepadPresentation::window ? "In its own window" : "Under the tray icon";
}

std::string_view explanation(NotepadPresentation presentation) {
    return presentation == NotepadPresentation::window
               ? "A window you can move, resize and leave where you put it."
               : "Drops out of the Pellory icon, where confirmations appear, and hides when another program takes the "
                 "focus. What you typed is saved before it goes.";
}

std::optional<NotepadPresentation> notepadPresentationNamed(std::string_view text) {
    for (auto presentation : allNotepadPresentations)
        if (rawValue(presentation) == text) return presentation;
    return std::nullopt;
}

}  // namespace pellory
