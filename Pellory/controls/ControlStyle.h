#pragma once
// The few text styles the controls share: callout and caption sizes relative to the body font,
// the orange of warnings and the secondary (dimmed) text colour.
#include <QColor>
#include <QFont>

class QWidget;

namespace pellory::ControlStyle {

QFont callout(const QFont& body);
QFont caption(const QFont& body);
QColor warningColor();

// Sets the widget's text colours to its palette's placeholder colour (true) or back to the
// application's text colours (false).
void setSecondary(QWidget* widget, bool secondary);
// Text colours in orange.
void setWarning(QWidget* widget);

}  // namespace pellory::ControlStyle
