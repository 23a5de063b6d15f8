#include "Pellory/settings/StartupSection.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "CoreKit/settings/AppSettings.h"
#include "MonitorKit/Formats.h"
#include "MonitorKit/SystemMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/controls/LoginItemToggle.h"
#include "Pellory/settings/GeneralModel.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

StartupSection::StartupSection(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), settings_(coordinator->settings()) {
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

std::string StartupSection::resourceSummary(std::optional<std::uint64_t> footprint) {
    if (!footprint) return std::string(GeneralTexts::resourceSummary);
    return "Running from login costs about " + ByteFormat::compact(*footprint) + " of memory, " +
           "and effectively no CPU while idle.";
}

void StartupSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // Built anew, the section says the generic sentence until the figure has been read; the read
    // goes through /proc, so off the main thread.
    footprints_.supersede();
    // The worker gets only the folder to read, never the coordinator.
    footprints_.ask([root = coordinator_->systemRoot()] { return SystemMonitor::currentProcessFootprint(root); },
                    [this](std::optional<std::uint64_t> footprint) {
                        summary_->setText(TextStyle::text(resourceSummary(footprint)));
                    });
}

void StartupSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A read still on its way for the last showing is not wanted any more.
    if (!event->spontaneous()) footprints_.supersede();
}

void StartupSection::refresh() { detail_->setText(TextStyle::text(startupDetail(settings_->menuBarReadout()))); }

}  // namespace pellory
