#include "Pellory/welcome/WelcomeStyle.h"

#include <QApplication>
#include <QLabel>

namespace pellory::WelcomeStyle {

void apply(QLabel* label, TextStyle::Style style, bool secondary) {
    label->setFont(TextStyle::font(style, QApplication::font()));
    if (secondary) TextStyle::setSecondary(label, true);
}

QLabel* wrappingLabel(const QString& text, TextStyle::Style style, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    apply(label, style, secondary);
    return label;
}

}  // namespace pellory::WelcomeStyle
