#include "Pellory/welcome/FeatureRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

FeatureRow::FeatureRow(std::string_view icon, std::string_view title, std::string_view detail, QWidget* parent)
    : QWidget(parent) {
    using TextStyle::Style;
    using TextStyle::text;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* symbolLabel = new QLabel(this);
    symbolLabel->setObjectName("feature-symbol");
    symbolLabel->setFixedWidth(22);
    symbolLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    TextStyle::showSymbol(symbolLabel, icon, Form::largeSymbolSize - 4, QPalette::Highlight);
    row->addWidget(symbolLabel, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* titleLabel = Form::label(text(title), Style::headline, false, this);
    titleLabel->setObjectName("feature-title");
    auto* detailLabel = Form::label(text(detail), Style::callout, true, this);
    detailLabel->setObjectName("feature-detail");
    lines->addWidget(titleLabel);
    lines->addWidget(detailLabel);
    row->addLayout(lines, 1);
}

}  // namespace pellory
