#include "Pellory/monitors/MonitorWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory::MonitorWidgets {

QColor red() { return {255, 59, 48}; }

QColor colour(UsageRow::Tint tint, const QWidget* widget) {
    switch (tint) {
    case UsageRow::Tint::orange: return TextStyle::orange();
    case UsageRow::Tint::red: return red();
    case UsageRow::Tint::accent: break;
    }
    return TextStyle::accent(widget);
}

QWidget* labelledRow(const LabelledValue& value, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(qs("value-" + value.label));
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new QLabel(qs(value.label), box));
    line->addStretch(1);
    auto* shown = new QLabel(qs(value.value), box);
    shown->setObjectName(QStringLiteral("value"));
    line->addWidget(shown);
    return box;
}

QWidget* usageRow(const UsageRow& row, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("usage-row"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QColor tint = colour(row.tint(), box);

    auto* top = new QHBoxLayout();
    auto* title = new QLabel(qs(row.title), box);
    title->setObjectName(QStringLiteral("usage-title"));
    TextStyle::apply(title, TextStyle::Style::headline);
    top->addWidget(title);
    top->addStretch(1);
    auto* percent = new QLabel(qs(row.percentage()), box);
    percent->setObjectName(QStringLiteral("usage-percent"));
    TextStyle::apply(percent, TextStyle::Style::callout);
    percent->setProperty("tint", static_cast<int>(row.tint()));
    TextStyle::setTextColor(percent, tint);
    top->addWidget(percent);
    column->addLayout(top);

    auto* bar = new QProgressBar(box);
    bar->setObjectName(QStringLiteral("usage-bar"));
    bar->setRange(0, 1000);
    const double fraction = std::isfinite(row.fraction) ? std::clamp(row.fraction, 0.0, 1.0) : 0.0;
    bar->setValue(static_cast<int>(fraction * 1000));
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, tint);
    bar->setPalette(palette);
    column->addWidget(bar);

    auto* bottom = new QHBoxLayout();
    auto* used = Form::label(qs(row.usedLabel), TextStyle::Style::caption, true, box);
    used->setObjectName(QStringLiteral("usage-used"));
    used->setWordWrap(false);
    bottom->addWidget(used);
    bottom->addStretch(1);
    auto* detail = Form::label(qs(row.detailLabel), TextStyle::Style::caption, true, box);
    detail->setObjectName(QStringLiteral("usage-detail"));
    detail->setWordWrap(false);
    bottom->addWidget(detail);
    column->addLayout(bottom);
    return box;
}

void clear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        // A button may be running its own click: it goes later, but out of the section now.
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (auto* inner = item->layout()) {
            clear(inner);
        }
        delete item;
    }
}

void showAll(QVBoxLayout* layout) {
    for (int i = 0; i < layout->count(); ++i)
        if (auto* widget = layout->itemAt(i)->widget()) widget->show();
    layout->activate();
}

}  // namespace pellory::MonitorWidgets
