// "Memory Pressure" and "Where the Memory Has Gone": sampled on its own every 5 seconds while on
// screen, the slow reading away from the main thread, with Quit for ordinary desktop apps.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "MonitorKit/Formats.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/monitors/MonitorWidgets.h"
#include "Pellory/monitors/MonitorsPane.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/Form.h"
#include "PlatformKit/dispatch/Answers.h"
#include "Pellory/app/QuitRequest.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

using MonitorWidgets::qs;

constexpr double sampleSeconds = 5.0;

MemoryReading readSystem() { return {MemoryPressureInfo::current(), SwapUsage::current(), MemoryHogs::top(8)}; }

class MemorySectionView final : public QWidget {
public:
    MemorySectionView(const MonitorsPane::Context& context, QWidget* parent) : QWidget(parent), toast_(context.toast) {
        setObjectName(QStringLiteral("memory-section"));
        read_ = context.options.readMemory ? context.options.readMemory : std::function<MemoryReading()>(readSystem);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        pressureBox_ = Form::section(QStringLiteral("Memory Pressure"), this);
        pressureBox_->setObjectName(QStringLiteral("memory-pressure"));
        column->addWidget(pressureBox_);
        usersBox_ = Form::section(QStringLiteral("Where the Memory Has Gone"), this);
        usersBox_->setObjectName(QStringLiteral("memory-users"));
        column->addWidget(usersBox_);
        redraw();
    }
    ~MemorySectionView() override { stop(); }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (event->spontaneous() || sampling_) return;
        sampling_ = true;
        sample();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (event->spontaneous()) return;
        stop();
    }

private:
    void stop() {
        sampling_ = false;
        // A reading asked before is not shown, nor does it book the next one.
        readings_.supersede();
        if (next_) next_->cancel();
        next_.reset();
    }

    struct Sample {
        MemoryReading reading;
        std::vector<platform::RunningApplication> apps;
        std::optional<platform::ProcessID> windowManager;
    };

    void sample() {
        // Which of the programs are desktop applications takes a scan of every process as well.
        readings_.ask(
            [read = read_, workspace = platform::workspace()] {
                return Sample{read(), workspace->runningApplications(), workspace->windowManagerProcess()};
            },
            [this](Sample sample) { store(std::move(sample.reading), sample.apps, sample.windowManager); });
    }

    // The view's end cancels the timer, so it never finds the view gone.
    void store(MemoryReading reading, const std::vector<platform::RunningApplication>& apps,
               std::optional<platform::ProcessID> windowManager) {
        hasRead_ = true;
        pressure_ = reading.pressure;
        swap_ = reading.swap;
        rows_ = memoryRows(reading.hogs, apps, platform::workspace()->ownProcessIdentifier(), windowManager);
        redraw();
        next_ = platform::mainQueue().asyncAfter(platform::seconds(sampleSeconds), [this] { sample(); });
    }

    // The row may be seconds old: the program is asked only while it is still a running
    // application. Asked off the main thread (the desktop may take seconds) and never skipped: a
    // window closed right after still has its Quit made.
    void quit(const MemoryRow& row) {
        quits_.write(
            [workspace = platform::workspace(), pid = row.pid] {
                const auto apps = workspace->runningApplications();
                const bool running = std::any_of(apps.begin(), apps.end(),
                                                 [&](const auto& app) { return app.processIdentifier == pid; });
                return QuitRequest::ask(*workspace, running ? std::vector<platform::ProcessID>{pid}
                                                            : std::vector<platform::ProcessID>{});
            },
            [this, name = row.name](QuitRequest::Outcome outcome) {
                if (toast_)
                    toast_->show(QuitRequest::line(outcome, name),
                                 QuitRequest::wentWell(outcome) ? Toast::Kind::done : Toast::Kind::warning);
            });
    }

    void redraw() {
        auto* pressure = Form::sectionLayout(pressureBox_);
        MonitorWidgets::clear(pressure);
        // Nothing is said about the pressure before it was read.
        if (!hasRead_) {
            auto* reading = Form::label(qs(UsageTexts::reading), TextStyle::Style::body, true, pressureBox_);
            reading->setObjectName(QStringLiteral("pressure-reading"));
            pressure->addWidget(reading);
        } else {
            const auto look = pressureLook(pressure_);
            const QColor colour = look.colour == PressureLook::Colour::green       ? TextStyle::green()
                                  : look.colour == PressureLook::Colour::orange    ? TextStyle::orange()
                                  : look.colour == PressureLook::Colour::secondary ? TextStyle::secondary(this)
                                                                                   : MonitorWidgets::red();
            auto* line = new QWidget(pressureBox_);
            line->setObjectName(QStringLiteral("pressure"));
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(new QLabel(QStringLiteral("Pressure"), line));
            row->addStretch(1);
            auto* symbol = new QLabel(line);
            symbol->setObjectName(QStringLiteral("pressure-symbol"));
            Form::setSymbol(symbol, look.symbol, 14, colour);
            row->addWidget(symbol);
            auto* title = new QLabel(qs(look.title), line);
            title->setObjectName(QStringLiteral("value"));
            TextStyle::setTextColor(title, colour);
            row->addWidget(title);
            pressure->addWidget(line);
            if (auto swap = swapLine(swap_))
                pressure->addWidget(MonitorWidgets::labelledRow({"Swap used", *swap}, pressureBox_));
            auto* detail = Form::caption(qs(pressureDetail(pressure_)), pressureBox_);
            detail->setObjectName(QStringLiteral("pressure-detail"));
            pressure->addWidget(detail);
        }

        auto* users = Form::sectionLayout(usersBox_);
        MonitorWidgets::clear(users);
        if (rows_.empty()) {
            auto* reading = Form::label(qs(UsageTexts::reading), TextStyle::Style::body, true, usersBox_);
            reading->setObjectName(QStringLiteral("reading"));
            users->addWidget(reading);
        }
        for (const auto& each : rows_) {
            auto* box = new QWidget(usersBox_);
            box->setObjectName(qs("memory-row-" + std::to_string(each.pid)));
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            auto* name = new QLabel(qs(each.name), box);
            name->setObjectName(QStringLiteral("name"));
            line->addWidget(name, 0, Qt::AlignVCenter);
            line->addStretch(1);
            auto* size = Form::label(qs(ByteFormat::compact(each.footprint)), TextStyle::Style::body, true, box);
            size->setObjectName(QStringLiteral("size"));
            size->setWordWrap(false);
            line->addWidget(size, 0, Qt::AlignVCenter);
            if (each.canQuit) {
                auto* button = new QPushButton(QStringLiteral("Quit"), box);
                button->setObjectName(QStringLiteral("quit"));
                button->setFlat(true);
                connect(button, &QPushButton::clicked, this, [this, each] { quit(each); });
                line->addWidget(button);
            }
            users->addWidget(box);
        }
        for (auto text : {MemoryTexts::noFreeingButton, MemoryTexts::ownProcessesOnly, MemoryTexts::quitIsPolite})
            users->addWidget(Form::caption(qs(text), usersBox_));
        if (isVisible()) {
            MonitorWidgets::showAll(pressure);
            MonitorWidgets::showAll(users);
        }
    }

    Toast* toast_;
    std::function<MemoryReading()> read_;
    QGroupBox* pressureBox_;
    QGroupBox* usersBox_;
    bool hasRead_ = false;
    std::optional<MemoryPressure> pressure_;
    std::optional<SwapUsage> swap_;
    std::vector<MemoryRow> rows_;
    bool sampling_ = false;
    std::shared_ptr<platform::Cancellable> next_;
    std::shared_ptr<platform::WorkQueue> queue_ =
        std::make_shared<platform::WorkQueue>("com.veskor.pellory.memory", platform::Qos::utility);
    platform::Answers readings_{queue_, platform::Answers::Policy::latestWins};
    platform::Answers quits_{queue_};
};

}  // namespace

QWidget* makeMemorySection(const MonitorsPane::Context& context, QWidget* parent) {
    return new MemorySectionView(context, parent);
}

}  // namespace pellory
