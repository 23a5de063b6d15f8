// The content of the Memory, Disk and Power sections: the system monitor's last readings, drawn
// again whenever a sample changes them.
#include <QLabel>
#include <QVBoxLayout>
#include <functional>

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/monitors/MonitorWidgets.h"
#include "Pellory/monitors/MonitorsPane.h"
#include "Pellory/ui/style/Form.h"

namespace pellory {

namespace {

using MonitorWidgets::qs;

class UsageSectionView final : public QWidget {
public:
    UsageSectionView(std::shared_ptr<SystemMonitor> monitor, std::function<UsageSection(const SystemMonitor&)> model,
                     QWidget* parent)
        : QWidget(parent), monitor_(std::move(monitor)), model_(std::move(model)) {
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        changed_ = monitor_->changed.connect([this] { redraw(); });
        redraw();
    }

private:
    void redraw() {
        auto next = model_(*monitor_);
        if (drawn_ && next == shown_) return;
        drawn_ = true;
        shown_ = std::move(next);
        MonitorWidgets::clear(column_);
        if (shown_.placeholder) {
            auto* line = Form::label(qs(*shown_.placeholder), TextStyle::Style::body, true, this);
            line->setObjectName(QStringLiteral("placeholder"));
            column_->addWidget(line);
        }
        if (shown_.row) column_->addWidget(MonitorWidgets::usageRow(*shown_.row, this));
        for (const auto& value : shown_.values) column_->addWidget(MonitorWidgets::labelledRow(value, this));
        if (shown_.note) {
            auto* note = Form::caption(qs(*shown_.note), this);
            note->setObjectName(QStringLiteral("note"));
            column_->addWidget(note);
        }
        if (isVisible()) MonitorWidgets::showAll(column_);
    }

    std::shared_ptr<SystemMonitor> monitor_;
    std::function<UsageSection(const SystemMonitor&)> model_;
    QVBoxLayout* column_;
    UsageSection shown_;
    bool drawn_ = false;
    platform::ScopedConnection changed_;
};

}  // namespace

QWidget* makeUsageSection(const MonitorsPane::Context& context, std::string_view which, QWidget* parent) {
    std::function<UsageSection(const SystemMonitor&)> model;
    if (which == "memory")
        model = [](const SystemMonitor& monitor) { return memorySection(monitor.memory()); };
    else if (which == "disk")
        model = [](const SystemMonitor& monitor) { return diskSection(monitor.disk()); };
    else
        model = [](const SystemMonitor& monitor) { return powerSection(monitor.power()); };
    auto* view = new UsageSectionView(context.coordinator->monitor(), std::move(model), parent);
    view->setObjectName(qs(std::string(which) + "-rows"));
    return view;
}

}  // namespace pellory
