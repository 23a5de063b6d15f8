#pragma once
// Small pieces the Monitors tab's sections share: texts, labelled rows, the usage bar and the
// one red the tab uses beside the style's orange and green.
#include <QColor>
#include <QString>
#include <string_view>

#include "Pellory/monitors/MonitorsModel.h"

class QLayout;
class QVBoxLayout;
class QWidget;

namespace pellory::MonitorWidgets {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QColor red();
QColor colour(UsageRow::Tint tint, const QWidget* widget);
// The platform's labelled row: the label leading, the value trailing.
QWidget* labelledRow(const LabelledValue& value, QWidget* parent);
// The bar with its title, percentage and two labels.
QWidget* usageRow(const UsageRow& row, QWidget* parent);
// Takes every item out of the layout; widgets go at the next turn of the loop, hidden at once.
void clear(QLayout* layout);
// Shows what was added to a layout of a section that is already on screen.
void showAll(QVBoxLayout* layout);

}  // namespace pellory::MonitorWidgets
