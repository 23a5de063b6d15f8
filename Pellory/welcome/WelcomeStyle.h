#pragma once
// The welcome window's text styles and tinted symbols, relative to the application font so
// they follow the desktop's size.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <string_view>

class QLabel;
class QWidget;

namespace pellory::WelcomeStyle {

inline QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

enum class Font { largeTitle, title3, headline, body, callout };

QFont font(Font style);
// Applies the style's font and, when secondary, the palette's muted text colour.
void apply(QLabel* label, Font style, bool secondary = false);
void setTextColour(QWidget* widget, const QColor& colour);

QColor accent(const QWidget* widget);
QColor secondary(const QWidget* widget);
QColor green();
QColor orange();

// The catalogue's symbol, drawn in one colour at `size` device-independent pixels.
QPixmap symbol(std::string_view name, int size, const QColor& colour, double scale = 1.0);
// A label that wraps its text onto as many lines as it needs.
QLabel* wrappingLabel(const QString& text, Font style, bool secondary, QWidget* parent);

// The large image scale of the symbols beside a line of text.
inline constexpr int largeSymbolSize = 22;

}  // namespace pellory::WelcomeStyle
