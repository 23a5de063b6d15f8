#pragma once
// How the scratch note is shown; stored under "notepadPresentation" as the case name.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class NotepadPresentation { window, underMenuBar };

inline constexpr std::array<NotepadPresentation, 2> allNotepadPresentations{NotepadPresentation::window,
                                                                            NotepadPresentation::underMenuBar};

std::string_view rawValue(NotepadPresentation presentation);
inline std::string_view id(NotepadPresentation presentation) { return rawValue(presentation); }
std::optional<NotepadPresentation> notepadPresentationNamed(std::string_view rawValue);
std::string_view displayName(NotepadPresentation presentation);
std::string_view explanation(NotepadPresentation presentation);

}  // namespace pellory
