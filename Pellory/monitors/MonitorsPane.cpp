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
#include <functional>
#include <vector>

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

// The group's first section comes now, the others one a turn after, each shown as it comes, so
// no turn of the main loop lays out the whole group.
QWidget* MonitorsPane::makeForm() {
    sections_.drop();
    auto* form = new QWidget();
    form->setObjectName(qs("monitors-" + std::string(rawValue(group_))));
    auto* column = new QVBoxLayout(form);
    column->addStretch(1);
    std::vector<PiecesByTurn::MakeSection> makes;
    const auto& dev = context_.options.devtools;
    Context& context = context_;
    switch (group_) {
    case MonitorGroup::system: {
        makes.emplace_back([&context](QWidget* f) {
            return framed("Memory", "memory-usage", makeUsageSection(context, "memory", f), f);
        });
        makes.emplace_back([&context](QWidget* f) { return makeMemorySection(context, f); });
        makes.emplace_back(
            [&context](QWidget* f) { return framed("Disk", "disk-usage", makeUsageSection(context, "disk", f), f); });
        if (dev) {
            makes.emplace_back([&dev](QWidget* f) { return makeReclaimSection(*dev, f); });
            makes.emplace_back([&dev](QWidget* f) { return makeToolCleanupSection(*dev, f); });
            makes.emplace_back([&dev](QWidget* f) { return makeLargeItemsSection(*dev, f); });
        }
        makes.emplace_back([&context](QWidget* f) {
            return framed("Power", "power-usage", makeUsageSection(context, "power", f), f);
        });
        if (context_.toast)
            makes.emplace_back(
                [&context](QWidget* f) { return makeFanSection(context.coordinator, *context.toast, f); });
        break;
    }
    case MonitorGroup::developer:
        if (dev) {
            makes.emplace_back([&dev](QWidget* f) { return makePathDoctorSection(*dev, f); });
            makes.emplace_back([&dev](QWidget* f) { return makeIdentitySection(*dev, f); });
        }
        makes.emplace_back([&context](QWidget* f) {
            return framed("Serve a Folder", "serve-folder", makeServeFolderPanel(context, f), f);
        });
        break;
    case MonitorGroup::network:
        if (context_.toast)
            makes.emplace_back(
                [&context](QWidget* f) { return makeConnectionsSection(context.coordinator, *context.toast, f); });
        if (dev) makes.emplace_back([&dev](QWidget* f) { return makeNetworkFactsSection(*dev, f); });
        // The section redraws its own list when its switch changes; the pane only keeps the choice.
        makes.emplace_back([this](QWidget* f) {
            return framed("Local Servers", "local-servers",
                          makeLocalServersSection(
                              context_, showSystemServices_, [this](bool show) { showSystemServices_ = show; }, f),
                          f);
        });
        if (dev) {
            makes.emplace_back([&dev](QWidget* f) { return makeNetworkToolsSection(*dev, f); });
            makes.emplace_back([&dev](QWidget* f) { return makeDNSFlushSection(*dev, f); });
        }
        break;
    }
    sections_.addSections(form, column, std::move(makes));
    return form;
}

}  // namespace pellory
