#pragma once
// The text styles every view draws with, sized from the body font so they follow the desktop's
// size, and the few colours texts and status symbols take.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <string_view>

class QLabel;
class QWidget;

namespace pellory::TextStyle {

inline QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

enum class Style { largeTitle, title2, title3, headline, body, callout, caption };

// `body` in the style's size and weight; a style without its own weight keeps body's.
QFont font(Style style, const QFont& body);
// The widget keeps its own font but takes the style's size, relative to the application font,
// and weight; applying a style again gives the same font.
void apply(QWidget* widget, Style style);

QColor secondary(const QWidget* widget);
QColor accent(const QWidget* widget);
QColor green();
QColor orange();

// Text, window text and button text in one colour.
void setTextColor(QWidget* widget, const QColor& color);
// The palette's placeholder colour (true) or back to the application's text colours (false).
void setSecondary(QWidget* widget, bool secondary);
void setWarning(QWidget* widget);

// The catalogue's symbol, only its shape kept and filled with one colour, at `size`
// device-independent pixels.
QPixmap symbol(std::string_view name, int size, const QColor& color, double scale = 1.0);

// Shows the symbol in a label and draws it again whenever the label's palette changes, so it
// follows a change of appearance: in the palette's `role`, or in a fixed tint.
void showSymbol(QLabel* label, std::string_view name, int size, QPalette::ColorRole role = QPalette::WindowText);
void showSymbol(QLabel* label, std::string_view name, int size, const QColor& tint);

}  // namespace pellory::TextStyle
