#include "Pellory/monitors/MonitorsPane.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "MonitorKit/LocalServerMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/fans/FanSection.h"
#include "Pellory/monitors/MonitorWidgets.h"
#include "Pellory/network/ConnectionsSection.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

using MonitorWidgets::qs;

MonitorsPane::MonitorsPane(const ViewEnvironment& environment, QWidget* parent)
    : MonitorsPane(environment, Options{}, parent) {}

MonitorsPane::MonitorsPane(const ViewEnvironment& environment, Options options, QWidget* parent)
    : QWidget(parent),
      context_{environment.coordinator, environment.settings, environment.shell ? &environment.shell->toast : nullptr,
               std::move(options)},
      segments_(new QButtonGroup(this)) {
    setObjectName("monitors-pane");
    if (!context_.options.chooseFolder) context_.options.chooseFolder = runFolderDialog;
    if (!context_.options.devtools && context_.toast)
        context_.options.devtools = DevtoolsContext::live(*context_.toast, context_.coordinator->diagnostics());

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* control = new QHBoxLayout();
    control->setContentsMargins(20, 12, 20, 4);
    control->setSpacing(0);
    control->addStretch(1);
    segments_->setExclusive(true);
    for (auto each : allMonitorGroups) {
        auto* segment = new QToolButton(this);
        segment->setText(qs(label(each)));
        segment->setObjectName(qs("monitors-group-" + std::string(rawValue(each))));
        segment->setCheckable(true);
        segment->setChecked(each == group_);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segments_->addButton(segment, static_cast<int>(each));
        control->addWidget(segment);
    }
    control->addStretch(1);
    stack->addLayout(control);
    connect(segments_, &QButtonGroup::idClicked, this, [this](int id) { setGroup(static_cast<MonitorGroup>(id)); });

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("monitors-form");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    stack->addWidget(scroll_, 1);
    form_ = makeForm();
    scroll_->setWidget(form_);
}

MonitorsPane::~MonitorsPane() {
    if (watching_) context_.coordinator->monitor()->removeWatcher();
}

std::optional<std::string> MonitorsPane::runFolderDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setObjectName("serve-folder-dialog");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Serve"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void MonitorsPane::setGroup(MonitorGroup group) {
    if (group == group_) return;
    group_ = group;
    if (auto* segment = segments_->button(static_cast<int>(group)); segment && !segment->isChecked())
        segment->setChecked(true);
    rebuild();
}

void MonitorsPane::setShowSystemServices(bool show) {
    if (show == showSystemServices_) return;
    showSystemServices_ = show;
    if (group_ == MonitorGroup::network) rebuild();
}

void MonitorsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || watching_) return;
    watching_ = true;
    context_.coordinator->monitor()->addWatcher();
    context_.coordinator->servers()->refresh();
}

void MonitorsPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !watching_) return;
    watching_ = false;
    context_.coordinator->monitor()->removeWatcher();
}

void MonitorsPane::rebuild() {
    // The sections of the group left go with their own watchers: hiding them first lets each
    // take its leave as it does going off screen.
    QWidget* old = scroll_->takeWidget();
    if (old) old->hide();
    delete old;
    form_ = makeForm();
    scroll_->setWidget(form_);
}

namespace {

QGroupBox* framed(const char* title, const char* name, QWidget* content, QWidget* parent) {
    auto* section = Form::section(qs(title), parent);
    section->setObjectName(QString::fromLatin1(name));
    content->setParent(section);
    Form::sectionLayout(section)->addWidget(content);
    return section;
}

}  // namespace

QWidget* MonitorsPane::makeForm() {
    auto* form = new QWidget();
    form->setObjectName(qs("monitors-" + std::string(rawValue(group_))));
    auto* column = new QVBoxLayout(form);
    const auto& dev = context_.options.devtools;
    switch (group_) {
    case MonitorGroup::system: {
        column->addWidget(framed("Memory", "memory-usage", makeUsageSection(context_, "memory", form), form));
        column->addWidget(makeMemorySection(context_, form));
        column->addWidget(framed("Disk", "disk-usage", makeUsageSection(context_, "disk", form), form));
        if (dev) {
            column->addWidget(makeReclaimSection(*dev, form));
            column->addWidget(makeToolCleanupSection(*dev, form));
            column->addWidget(makeLargeItemsSection(*dev, form));
        }
        column->addWidget(framed("Power", "power-usage", makeUsageSection(context_, "power", form), form));
        if (context_.toast)
            if (auto* fans = makeFanSection(context_.coordinator, *context_.toast, form)) column->addWidget(fans);
        break;
    }
    case MonitorGroup::developer:
        if (dev) {
            column->addWidget(makePathDoctorSection(*dev, form));
            column->addWidget(makeIdentitySection(*dev, form));
        }
        column->addWidget(framed("Serve a Folder", "serve-folder", makeServeFolderPanel(context_, form), form));
        break;
    case MonitorGroup::network:
        if (context_.toast) column->addWidget(makeConnectionsSection(context_.coordinator, *context_.toast, form));
        if (dev) column->addWidget(makeNetworkFactsSection(*dev, form));
        // The section redraws its own list when its switch changes; the pane only keeps the choice.
        column->addWidget(
            framed("Local Servers", "local-servers",
                   makeLocalServersSection(
                       context_, showSystemServices_, [this](bool show) { showSystemServices_ = show; }, form),
                   form));
        if (dev) {
            column->addWidget(makeNetworkToolsSection(*dev, form));
            column->addWidget(makeDNSFlushSection(*dev, form));
        }
        break;
    }
    column->addStretch(1);
    return form;
}

}  // namespace pellory
