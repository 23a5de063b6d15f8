#pragma once
// The welcome window's labels and the size of its symbols; fonts and colours are the shared
// text styles.
#include <QString>

#include "Pellory/ui/style/TextStyle.h"

class QLabel;
class QWidget;

namespace pellory::WelcomeStyle {

// Applies the style's font and, when secondary, the palette's muted text colour.
void apply(QLabel* label, TextStyle::Style style, bool secondary = false);
// A label that wraps its text onto as many lines as it needs.
QLabel* wrappingLabel(const QString& text, TextStyle::Style style, bool secondary, QWidget* parent);

// The large image scale of the symbols beside a line of text.
inline constexpr int largeSymbolSize = 22;

}  // namespace pellory::WelcomeStyle
