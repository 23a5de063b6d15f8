#include "Pellory/welcome/FeatureRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Pellory/welcome/WelcomeStyle.h"

namespace pellory {

FeatureRow::FeatureRow(std::string_view icon, std::string_view title, std::string_view detail, QWidget* parent)
    : QWidget(parent) {
    using namespace WelcomeStyle;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* symbolLabel = new QLabel(this);
    symbolLabel->setObjectName("feature-symbol");
    symbolLabel->setFixedWidth(22);
    symbolLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    symbolLabel->setPixmap(symbol(icon, largeSymbolSize - 4, accent(this), devicePixelRatioF()));
    row->addWidget(symbolLabel, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* titleLabel = new QLabel(text(title), this);
    titleLabel->setObjectName("feature-title");
    apply(titleLabel, Font::headline);
    auto* detailLabel = wrappingLabel(text(detail), Font::callout, true, this);
    detailLabel->setObjectName("feature-detail");
    lines->addWidget(titleLabel);
    lines->addWidget(detailLabel);
    row->addLayout(lines, 1);
}

}  // namespace pellory
