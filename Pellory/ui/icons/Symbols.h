#pragma once
// The one catalogue from symbol names (as the documents give them, e.g. "checkmark.circle.fill")
// to icons we draw ourselves, so every view shows the same picture for a name.
// "<name>.fill" asks for the filled look of a symbol the catalogue knows.
#include <QColor>
#include <QIcon>
#include <QRectF>
#include <string_view>
#include <vector>

class QPainter;

namespace pellory::Symbols {

// An icon for the symbol in the palette's text colour, drawn afresh at each size; an unknown
// name gives a neutral dot, never an empty icon.
QIcon icon(std::string_view name);
// The same in a fixed colour (a green check, a white glyph on a tile).
QIcon icon(std::string_view name, const QColor& color);
bool isKnown(std::string_view name);
// Draws the symbol in the largest square centred in `rect`. Each picture is drawn once and kept.
void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color);
// Forgets the pictures kept; the next draw of each makes it again.
void dropDrawnLayers();
// The catalogue's names, without the ".fill" forms.
std::vector<std::string_view> names();

}  // namespace pellory::Symbols
