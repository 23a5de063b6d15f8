#include "Pellory/settings/BehaviourSections.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/SessionKind.h"
#include "Pellory/settings/GeneralModel.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

BehaviourSections::BehaviourSections(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent)
    : QWidget(parent), coordinator_(std::move(coordinator)) {
    setObjectName("behaviour-sections");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* confirmations = Form::section("Confirmations", this);
    confirmations->setObjectName("section-confirmations");
    confirmations_ = new QCheckBox(TextStyle::text(GeneralTexts::confirmationsTitle), confirmations);
    confirmations_->setObjectName("show-confirmations");
    Form::sectionLayout(confirmations)->addWidget(confirmations_);
    confirmationsCaption_ = Form::caption({}, confirmations);
    confirmationsCaption_->setObjectName("confirmations-caption");
    Form::sectionLayout(confirmations)->addWidget(confirmationsCaption_);
    column->addWidget(confirmations);

    auto* snapping = Form::section("Window Snapping", this);
    snapping->setObjectName("section-window-snapping");
    snapping_ = new QCheckBox(TextStyle::text(GeneralTexts::snappingTitle), snapping);
    snapping_->setObjectName("window-snapping");
    Form::sectionLayout(snapping)->addWidget(snapping_);
    Form::sectionLayout(snapping)->addWidget(Form::caption(TextStyle::text(GeneralTexts::snappingCaption), snapping));
    note_ = Form::caption({}, snapping);
    note_->setObjectName("snap-note");
    Form::sectionLayout(snapping)->addWidget(note_);
    const auto warning = Form::warning({}, TextStyle::Style::callout, snapping);
    warning_ = warning.box;
    warning_->setObjectName("snap-warning");
    warningText_ = warning.line;
    warningText_->setObjectName("snap-warning-text");
    Form::sectionLayout(snapping)->addWidget(warning_);
    column->addWidget(snapping);

    connect(confirmations_, &QCheckBox::toggled, this,
            [this](bool on) { coordinator_->settings()->setShowConfirmations(on); });
    // Through the engines, which stop or start the snapper with the setting.
    connect(snapping_, &QCheckBox::toggled, this,
            [this](bool on) { coordinator_->inputEngines()->setWindowSnappingEnabled(on); });
    settingsConnection_ = coordinator_->settings()->changed.connect([this](AppSettings::Setting setting) {
        if (setting == AppSettings::Setting::showConfirmations ||
            setting == AppSettings::Setting::isWindowSnappingEnabled)
            refresh();
    });
    enginesConnection_ = coordinator_->inputEngines()->changed.connect([this] { refresh(); });
    // Where the confirmation shows follows where the item does.
    trayConnection_ = coordinator_->trayChanged.connect([this] { refresh(); });
    refresh();
}

BehaviourSections::~BehaviourSections() = default;

void BehaviourSections::refresh() {
    const auto state = behaviourState(*coordinator_);
    confirmationsCaption_->setText(TextStyle::text(
        platform::sessionText(platform::SessionText::confirmationsCaption, sessionKind(*coordinator_)).value_or("")));
    {
        const QSignalBlocker blocker(confirmations_);
        confirmations_->setChecked(state.showConfirmations);
    }
    {
        const QSignalBlocker blocker(snapping_);
        snapping_->setChecked(state.isWindowSnappingEnabled);
    }
    note_->setText(QString::fromStdString(state.snapNote.value_or("")));
    note_->setVisible(state.snapNote.has_value());
    warningText_->setText(QString::fromStdString(state.snapWarning.value_or("")));
    warning_->setVisible(state.snapWarning.has_value());
}

}  // namespace pellory
