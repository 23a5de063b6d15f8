#include "Pellory/settings/GeneralPane.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <vector>

#include "CoreKit/system/PermissionsMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/backup/BackupModel.h"
#include "Pellory/backup/BackupSection.h"
#include "Pellory/settings/AppearanceSections.h"
#include "Pellory/settings/BehaviourSections.h"
#include "Pellory/settings/PermissionRow.h"
#include "Pellory/settings/StartupSection.h"
#include "Pellory/settings/SystemInfoSections.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

GeneralPane::GeneralPane(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment), segments_(new QButtonGroup(this)) {
    setObjectName("general-pane");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* control = new QHBoxLayout();
    control->setContentsMargins(20, 12, 20, 4);
    control->setSpacing(0);
    control->addStretch(1);
    segments_->setExclusive(true);
    for (auto category : allGeneralCategories) {
        auto* segment = new QToolButton(this);
        segment->setText(TextStyle::text(title(category)));
        segment->setObjectName(TextStyle::text("general-category-" + std::string(rawValue(category))));
        segment->setCheckable(true);
        segment->setChecked(category == category_);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segments_->addButton(segment, static_cast<int>(category));
        control->addWidget(segment);
    }
    control->addStretch(1);
    stack->addLayout(control);
    connect(segments_, &QButtonGroup::idClicked, this,
            [this](int id) { setCategory(static_cast<GeneralCategory>(id)); });

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("general-form");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    stack->addWidget(scroll_, 1);
    content_ = makeContent(category_);
    scroll_->setWidget(content_);
}

GeneralPane::~GeneralPane() = default;

void GeneralPane::setCategory(GeneralCategory category) {
    if (category == category_) return;
    category_ = category;
    if (auto* segment = segments_->button(static_cast<int>(category)); segment && !segment->isChecked())
        segment->setChecked(true);
    // The whole form is replaced; the old one goes with its connections.
    delete scroll_->takeWidget();
    content_ = makeContent(category);
    scroll_->setWidget(content_);
    refreshPermissions();
}

void GeneralPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) refreshPermissions();
}

void GeneralPane::refreshPermissions() {
    platform::mainQueue().async([weak = std::weak_ptr<PermissionsMonitor>(environment_.permissions)] {
        if (auto permissions = weak.lock()) permissions->refresh();
    });
}

// The category's first section comes now, the others one a turn after, each shown as it comes,
// so no turn of the main loop lays out the whole category.
QWidget* GeneralPane::makeContent(GeneralCategory category) {
    sections_.drop();
    auto* form = new QWidget();
    form->setObjectName(TextStyle::text("general-" + std::string(rawValue(category))));
    auto* column = new QVBoxLayout(form);
    column->addStretch(1);
    std::vector<PiecesByTurn::MakeSection> makes;
    const ViewEnvironment& environment = environment_;
    switch (category) {
    case GeneralCategory::appearance:
        makes.emplace_back([&environment](QWidget* f) {
            return new AppearanceSections(environment.settings, environment.shell->appearance,
                                          environment.coordinator->fans(), environment.coordinator, f);
        });
        break;
    case GeneralCategory::behaviour:
        makes.emplace_back([&environment](QWidget* f) { return new BehaviourSections(environment.coordinator, f); });
        break;
    case GeneralCategory::system: {
        makes.emplace_back([&environment](QWidget* f) {
            auto* startup = Form::section("Startup", f);
            startup->setObjectName("section-startup");
            Form::sectionLayout(startup)->addWidget(new StartupSection(environment.coordinator, startup));
            return startup;
        });
        makes.emplace_back([&environment](QWidget* f) {
            auto* backup = Form::section(TextStyle::text(BackupTexts::sectionTitle), f);
            backup->setObjectName("section-backup");
            Form::sectionLayout(backup)->addWidget(new BackupSection(environment.coordinator, backup));
            return backup;
        });
        makes.emplace_back([&environment](QWidget* f) {
            auto* permissions = Form::section("Permissions", f);
            permissions->setObjectName("section-permissions");
            for (auto permission : allPermissions)
                Form::sectionLayout(permissions)
                    ->addWidget(new PermissionRow(environment.permissions, permission, permissions));
            return permissions;
        });
        makes.emplace_back([&environment](QWidget* f) {
            return new SystemInfoSections(environment.coordinator, environment.shell->log, f);
        });
        break;
    }
    }
    sections_.addSections(form, column, std::move(makes));
    return form;
}

}  // namespace pellory
