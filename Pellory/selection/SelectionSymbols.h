#pragma once
// The selection bar's and answer panel's symbols: the desktop theme's symbolic icon for a name
// where the theme has one, else the program's own drawing; both in one colour, so they read on
// the panels' light and dark backgrounds alike.
#include <QColor>
#include <QIcon>
#include <optional>
#include <string_view>

namespace pellory::selection::SelectionSymbols {

// The freedesktop icon name standing for a symbol name, or nothing when the theme has none.
std::optional<std::string_view> themeName(std::string_view symbol);
// Looks up every themed symbol once, so the first painting of a bar finds the theme read (its
// index is read and parsed at the first look-up, which would otherwise fall in that paint's turn).
void loadTheme();
// Drawn in the palette's text colour, or in `tint`, afresh at each size.
QIcon icon(std::string_view symbol, std::optional<QColor> tint = std::nullopt);

}  // namespace pellory::selection::SelectionSymbols
