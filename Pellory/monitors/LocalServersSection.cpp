// "Local Servers": the user's listening servers with Stop and, for one that ignored it, Force
// Stop after a confirmation; the warning of the last failed attempt while it applies; the switch
// that lists the system's own services too. Every attempt ends in a toast. While shown, the list
// is read again every few seconds, so a server that ended goes and one that started appears.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <chrono>

#include "MonitorKit/LocalServerMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/monitors/MonitorWidgets.h"
#include "Pellory/monitors/MonitorsPane.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/Form.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

using MonitorWidgets::qs;

double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class LocalServersView final : public QWidget {
public:
    LocalServersView(const MonitorsPane::Context& context, bool showSystemServices, std::function<void(bool)> remember,
                     QWidget* parent)
        : QWidget(parent),
          servers_(context.coordinator->servers()),
          toast_(context.toast),
          now_(context.options.now ? context.options.now : std::function<double()>(wallClock)),
          remember_(std::move(remember)),
          showSystemServices_(showSystemServices) {
        setObjectName(QStringLiteral("local-servers-section"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        list_ = new QVBoxLayout();
        column->addLayout(list_);
        toggle_ = new QCheckBox(qs(ServerTexts::includeSystem), this);
        toggle_->setObjectName(QStringLiteral("include-system"));
        toggle_->setChecked(showSystemServices_);
        connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
            showSystemServices_ = on;
            if (remember_) remember_(on);
            redraw();
        });
        column->addWidget(toggle_);
        auto* text = Form::caption(qs(ServerTexts::explanation), this);
        text->setObjectName(QStringLiteral("servers-explanation"));
        column->addWidget(text);
        changed_ = servers_->changed.connect([this] { redraw(); });
        redraw();
    }
    ~LocalServersView() override { stopReading(); }

    static constexpr double rereadSeconds = 3.0;

protected:
    // The pane read the list as it appeared; the next reading comes a few seconds on.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (event->spontaneous() || next_) return;
        refreshAges();
        scheduleReading();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (!event->spontaneous()) stopReading();
    }

private:
    // The view's end cancels the timer, so it never finds the view gone.
    void scheduleReading() {
        next_ = platform::mainQueue().asyncAfter(platform::seconds(rereadSeconds), [this] {
            next_.reset();
            // A listing the same as the last redraws nothing, so the ages move on here.
            refreshAges();
            servers_->refresh();
            scheduleReading();
        });
    }
    void stopReading() {
        if (next_) next_->cancel();
        next_.reset();
    }

    void refreshAges() {
        const double now = now_();
        for (const auto& server : visibleServers(servers_->servers(), showSystemServices_)) {
            auto* box = findChild<QWidget*>(qs("server-" + std::to_string(server.pid)));
            if (auto* facts = box ? box->findChild<QLabel*>(QStringLiteral("facts")) : nullptr)
                facts->setText(qs(serverFacts(server, now)));
        }
    }

    void redraw() {
        MonitorWidgets::clear(list_);
        const auto shown = visibleServers(servers_->servers(), showSystemServices_);
        if (shown.empty()) {
            auto* empty = Form::label(qs(emptyServersText(showSystemServices_)), TextStyle::Style::body, true, this);
            empty->setObjectName(QStringLiteral("no-servers"));
            list_->addWidget(empty);
        }
        for (const auto& server : shown) list_->addWidget(row(server));
        if (const auto report = servers_->standingStopWarning()) {
            auto* box = new QWidget(this);
            box->setObjectName(QStringLiteral("standing-warning"));
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            auto* symbol = new QLabel(box);
            Form::setSymbol(symbol, "exclamationmark.triangle.fill", 14, TextStyle::orange());
            line->addWidget(symbol, 0, Qt::AlignTop);
            auto* lines = new QVBoxLayout();
            lines->setSpacing(2);
            auto* message = Form::label(qs(report->outcome.message()), TextStyle::Style::callout, false, box);
            message->setObjectName(QStringLiteral("warning-message"));
            TextStyle::setTextColor(message, TextStyle::orange());
            lines->addWidget(message);
            if (const auto& detail = report->outcome.detail()) {
                auto* more = Form::label(qs(*detail), TextStyle::Style::callout, true, box);
                more->setObjectName(QStringLiteral("warning-detail"));
                lines->addWidget(more);
            }
            line->addLayout(lines, 1);
            list_->addWidget(box);
        }
        if (isVisible())
            for (int i = 0; i < list_->count(); ++i)
                if (auto* widget = list_->itemAt(i)->widget()) widget->show();
    }

    QWidget* row(const LocalServer& server) {
        auto* box = new QWidget(this);
        box->setObjectName(qs("server-" + std::to_string(server.pid)));
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(10);
        auto* left = new QVBoxLayout();
        left->setSpacing(1);
        auto* top = new QHBoxLayout();
        top->setSpacing(6);
        auto* name = new QLabel(qs(server.name), box);
        name->setObjectName(QStringLiteral("name"));
        TextStyle::apply(name, TextStyle::Style::headline);
        top->addWidget(name);
        const bool system = server.isSystemService();
        if (system) {
            auto* tag = new QLabel(qs(ServerTexts::systemTag), box);
            tag->setObjectName(QStringLiteral("system-tag"));
            TextStyle::apply(tag, TextStyle::Style::caption);
            tag->setContentsMargins(5, 1, 5, 1);
            tag->setStyleSheet(QStringLiteral("QLabel { background: palette(midlight); border-radius: 7px; }"));
            top->addWidget(tag);
        }
        top->addStretch(1);
        left->addLayout(top);
        auto* facts = Form::label(qs(serverFacts(server, now_())), TextStyle::Style::caption, true, box);
        facts->setObjectName(QStringLiteral("facts"));
        left->addWidget(facts);
        line->addLayout(left, 1);
        if (system) return box;

        if (servers_->isStopping(server)) {
            auto* waiting = new QProgressBar(box);
            waiting->setObjectName(QStringLiteral("stopping"));
            waiting->setRange(0, 0);
            waiting->setMaximumWidth(40);
            waiting->setToolTip(qs(ServerTexts::waiting));
            line->addWidget(waiting);
            return box;
        }
        if (servers_->canForceStop(server)) {
            auto* force = new QPushButton(QStringLiteral("Force Stop"), box);
            force->setObjectName(QStringLiteral("force-stop"));
            connect(force, &QPushButton::clicked, this, [this, server] { confirmForce(server); });
            line->addWidget(force);
        }
        auto* stop = new QPushButton(QStringLiteral("Stop"), box);
        stop->setObjectName(QStringLiteral("stop"));
        connect(stop, &QPushButton::clicked, this, [this, server] {
            servers_->stop(server, [toast = toast_](const StopOutcome& outcome) { report(toast, outcome); });
        });
        line->addWidget(stop);
        return box;
    }

    void confirmForce(const LocalServer& server) {
        auto* ask = new QMessageBox(QMessageBox::Warning, qs(forceTitle(server)), qs(forceMessage(server)),
                                    QMessageBox::NoButton, this);
        ask->setObjectName(QStringLiteral("force-confirmation"));
        ask->setAttribute(Qt::WA_DeleteOnClose);
        auto* force = ask->addButton(QStringLiteral("Force Stop"), QMessageBox::DestructiveRole);
        force->setObjectName(QStringLiteral("confirm-force"));
        auto* cancel = ask->addButton(QMessageBox::Cancel);
        cancel->setObjectName(QStringLiteral("cancel-force"));
        ask->setDefaultButton(cancel);
        std::weak_ptr<LocalServerMonitor> servers = servers_;
        connect(ask, &QMessageBox::buttonClicked, ask,
                [force, servers, server, toast = toast_](QAbstractButton* chosen) {
                    if (chosen != force) return;
                    if (auto monitor = servers.lock())
                        monitor->forceStop(server, [toast](const StopOutcome& outcome) { report(toast, outcome); });
                });
        ask->open();
    }

    // The toast outlives every view; the attempt may end after the tab has gone.
    static void report(Toast* toast, const StopOutcome& outcome) {
        if (!toast) return;
        toast->show(outcome.message(), outcome.freedThePort() ? Toast::Kind::done : Toast::Kind::warning,
                    outcome.detail());
    }

    std::shared_ptr<LocalServerMonitor> servers_;
    Toast* toast_;
    std::function<double()> now_;
    std::function<void(bool)> remember_;
    bool showSystemServices_;
    QVBoxLayout* list_;
    QCheckBox* toggle_;
    platform::ScopedConnection changed_;
    std::shared_ptr<platform::Cancellable> next_;
};

}  // namespace

QWidget* makeLocalServersSection(const MonitorsPane::Context& context, bool showSystemServices,
                                 std::function<void(bool)> setShowSystemServices, QWidget* parent) {
    return new LocalServersView(context, showSystemServices, std::move(setShowSystemServices), parent);
}

}  // namespace pellory
