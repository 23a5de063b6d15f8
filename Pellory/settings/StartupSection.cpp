#include "Pellory/settings/StartupSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/controls/LoginItemToggle.h"
#include "Pellory/settings/GeneralModel.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

StartupSection::StartupSection(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent)
    : QWidget(parent), settings_(coordinator->settings()) {
    setObjectName("startup-section");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new LoginItemToggle(coordinator, std::nullopt, this));

    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    auto* summaryRow = new QHBoxLayout();
    summaryRow->addWidget(Form::symbolLabel("gauge.with.dots.needle.33percent", 16, this), 0, Qt::AlignTop);
    summary_ = Form::label(TextStyle::text(GeneralTexts::resourceSummary), TextStyle::Style::callout, false, this);
    summary_->setObjectName("startup-summary");
    summaryRow->addWidget(summary_, 1);
    lines->addLayout(summaryRow);
    detail_ = Form::caption({}, this);
    detail_->setObjectName("startup-detail");
    lines->addWidget(detail_);
    column->addLayout(lines);

    connection_ = settings_->changed.connect([this](AppSettings::Setting setting) {
        if (setting == AppSettings::Setting::menuBarReadout) refresh();
    });
    refresh();
}

StartupSection::~StartupSection() = default;

void StartupSection::refresh() { detail_->setText(TextStyle::text(startupDetail(settings_->menuBarReadout()))); }

}  // namespace pellory
