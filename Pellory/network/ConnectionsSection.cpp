#include "Pellory/network/ConnectionsSection.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <map>
#include <set>
#include <utility>

#include "CoreKit/settings/AppSettings.h"
#include "NetKit/FilterController.h"
#include "NetKit/FlowMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/Form.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

using namespace ConnectionsModel;

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

double secondsNow() { return std::chrono::duration<double>(platform::clock()->now().time_since_epoch()).count(); }

constexpr double tickSeconds = 5.0;

struct FlowLine {
    std::string label;
    std::string facts;
    std::string display;
    friend bool operator==(const FlowLine&, const FlowLine&) = default;
};

struct AppRow {
    net::AppFlows group;
    std::string facts;
    bool expanded = false;
    std::vector<FlowLine> flows;
    friend bool operator==(const AppRow&, const AppRow&) = default;
};

// Everything the section draws; it is drawn again only when this changes.
struct Shown {
    bool watching = false;
    NetworkAlertMode mode = NetworkAlertMode::off;
    std::optional<std::string> learning;
    std::optional<std::string> empty;
    std::vector<AppRow> apps;
    std::string footer;
    std::optional<std::string> fallback;
    bool filterShown = false;
    std::string filterTitle;
    std::string filterExplanation;
    std::optional<FilterAction> action;
    std::optional<std::string> refusal;
    std::optional<std::size_t> remembered;
    friend bool operator==(const Shown&, const Shown&) = default;
};

class ConnectionsSectionView final : public QGroupBox {
public:
    ConnectionsSectionView(std::shared_ptr<AppCoordinator> coordinator, Toast& toast, QWidget* parent)
        : QGroupBox(parent), coordinator_(std::move(coordinator)), toast_(toast), watch_(coordinator_) {
        setTitle(QStringLiteral("Connections"));
        setObjectName(QStringLiteral("network-connections-section"));
        column_ = new QVBoxLayout(this);
        flowsChanged_ = coordinator_->flows()->changed.connect([this] { redraw(); });
        filterChanged_ = coordinator_->filter()->changed.connect([this] { redraw(); });
        settingsChanged_ = coordinator_->settings()->changed.connect([this](AppSettings::Setting) { redraw(); });
        redraw();
    }
    ~ConnectionsSectionView() override {
        if (tick_) tick_->cancel();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QGroupBox::showEvent(event);
        if (event->spontaneous() || onScreen_) return;
        onScreen_ = true;
        watch_.shown();
        if (coordinator_->filter()->isAvailable()) coordinator_->filter()->refresh();
        scheduleTick();
        redraw();
    }
    void hideEvent(QHideEvent* event) override {
        QGroupBox::hideEvent(event);
        if (event->spontaneous() || !onScreen_) return;
        onScreen_ = false;
        if (tick_) tick_->cancel();
        tick_.reset();
        watch_.hidden();
    }

private:
    // Ages stay current between batches.
    void scheduleTick() {
        tick_ = platform::mainQueue().asyncAfter(platform::seconds(tickSeconds), [this] {
            redraw();
            if (onScreen_) scheduleTick();
        });
    }

    Shown model() const {
        const auto& settings = *coordinator_->settings();
        const auto& flows = *coordinator_->flows();
        const auto& filter = *coordinator_->filter();
        const double now = secondsNow();
        Shown m;
        m.watching = settings.isNetworkMonitorEnabled();
        if (!m.watching) return m;
        m.mode = settings.networkAlertMode();
        if (flows.isLearning(now)) m.learning = learningLine(flows.learningEndsAt(), now);
        if (flows.apps().empty()) m.empty = emptyLine(flows.isRunning(), flows.hasRead(), flows.scope());
        for (const auto& group : flows.apps()) {
            AppRow row{group, appFacts(group, now), expanded_.contains(group.id()), {}};
            if (row.expanded)
                for (const auto& flow : group.flows) {
                    const auto label = flows.label(flow.remote.address);
                    row.flows.push_back({label, flowFacts(flow, label, now), flow.remote.display()});
                }
            m.apps.push_back(std::move(row));
        }
        m.footer = footer(flows.scope(), flows.missed());
        m.fallback = flows.fallbackReason();
        m.filterShown = filter.isAvailable();
        if (m.filterShown) {
            m.filterTitle = filterTitle(filter.state(), flows.scope());
            m.filterExplanation = filterExplanation(filter.state(), flows.scope());
            m.action = filterAction(filter.state().kind);
            m.refusal = refusalLine(filter.refusal());
        }
        if (flows.seenAppCount() >= 1) m.remembered = flows.seenAppCount();
        return m;
    }

    // Updates the widgets in place: a batch changes texts and adds or removes only the rows of
    // programs and connections that came or went, so an open menu, the picker's list and the
    // focus stay where they are.
    void redraw() {
        auto next = model();
        if (drawn_ && next == shown_) return;
        const Shown before = std::exchange(shown_, std::move(next));
        const bool first = !drawn_;
        drawn_ = true;
        if (!watching_) {
            watching_ = new QCheckBox(QStringLiteral("Watch connections"), this);
            watching_->setObjectName(QStringLiteral("watch-connections"));
            QObject::connect(watching_, &QCheckBox::toggled, watching_, [this](bool on) { watch_.switchTo(on); });
        }
        if (watching_->isChecked() != shown_.watching) {
            const QSignalBlocker quiet(watching_);
            watching_->setChecked(shown_.watching);
        }
        const bool on = shown_.watching;
        keepCaption(offLine_, on ? std::nullopt : std::optional(std::string(offLine)), "off-line");
        if (on && !picker_) buildPicker();
        if (!on) {
            discard(pickerRow_);
            picker_ = nullptr;
        }
        if (picker_ && picker_->currentIndex() != static_cast<int>(shown_.mode))
            picker_->setCurrentIndex(static_cast<int>(shown_.mode));
        keepCaption(learning_, shown_.learning, "learning");
        if (shown_.empty && !empty_) {
            empty_ = Form::label({}, TextStyle::Style::body, true, this);
            empty_->setObjectName(QStringLiteral("empty"));
        }
        if (!shown_.empty) discard(empty_);
        if (empty_ && empty_->text() != qs(*shown_.empty)) empty_->setText(qs(*shown_.empty));
        syncApps();
        keepCaption(footer_, on ? std::optional(shown_.footer) : std::nullopt, "footer");
        if (first || before.fallback != shown_.fallback) {
            discard(fallback_);
            if (shown_.fallback) {
                auto warning = Form::warning(qs(*shown_.fallback), TextStyle::Style::caption, this);
                fallback_ = warning.box;
                fallback_->setObjectName(QStringLiteral("fallback"));
            }
        }
        if (first || before.filterShown != shown_.filterShown || before.filterTitle != shown_.filterTitle ||
            before.filterExplanation != shown_.filterExplanation || before.action != shown_.action ||
            before.refusal != shown_.refusal) {
            discard(filterRow_);
            if (shown_.filterShown) buildFilterRow();
        }
        if (shown_.remembered && !remembered_) buildRemembered();
        if (!shown_.remembered) {
            discard(remembered_);
            rememberedCount_ = nullptr;
        }
        if (rememberedCount_) {
            const auto text = qs(rememberedLine(*shown_.remembered));
            if (rememberedCount_->text() != text) rememberedCount_->setText(text);
        }
        arrange(column_, {watching_, offLine_, pickerRow_, learning_, empty_, appsBox_, footer_, fallback_, filterRow_,
                          remembered_});
        appsBox_->setVisible(!apps_.empty());
    }

    // Puts the present widgets into `layout` in this order, moving only when the order changed.
    static void arrange(QBoxLayout* layout, const std::vector<QWidget*>& wanted) {
        std::vector<QWidget*> present;
        for (auto* widget : wanted)
            if (widget) present.push_back(widget);
        bool same = layout->count() == static_cast<int>(present.size());
        for (int i = 0; same && i < layout->count(); ++i) same = layout->itemAt(i)->widget() == present[i];
        if (same) return;
        for (std::size_t i = 0; i < present.size(); ++i) {
            if (layout->indexOf(present[i]) == static_cast<int>(i)) continue;
            layout->removeWidget(present[i]);
            layout->insertWidget(static_cast<int>(i), present[i]);
            present[i]->show();
        }
    }

    // Takes a widget out for good. Its parent goes first, so searches no longer find it.
    template <class W>
    static void discard(W*& widget) {
        if (!widget) return;
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
        widget = nullptr;
    }

    // A caption that exists while `text` does, its text set only when it changed.
    void keepCaption(QLabel*& label, const std::optional<std::string>& text, const char* name) {
        if (!text) return discard(label);
        if (!label) label = caption(*text, name, this);
        if (label->text() != qs(*text)) label->setText(qs(*text));
    }

    QLabel* caption(const std::string& text, const char* name, QWidget* parent) {
        auto* label = Form::caption(qs(text), parent);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    }

    void buildPicker() {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("alert-mode-row"));
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(QStringLiteral("Tell me about"), box));
        auto* picker = new QComboBox(box);
        picker->setObjectName(QStringLiteral("alert-mode"));
        for (auto mode : allNetworkAlertModes) picker->addItem(qs(displayName(mode)), qs(rawValue(mode)));
        picker->setCurrentIndex(static_cast<int>(shown_.mode));
        QObject::connect(picker, &QComboBox::activated, picker, [this](int index) {
            coordinator_->settings()->setNetworkAlertMode(allNetworkAlertModes.at(static_cast<std::size_t>(index)));
            coordinator_->syncFlowSettings();
        });
        line->addWidget(picker, 1);
        pickerRow_ = box;
        picker_ = picker;
    }

    // One program's row and the widgets a batch changes.
    struct FlowWidgets {
        QWidget* box = nullptr;
        QLabel* label = nullptr;
        QLabel* facts = nullptr;
        QToolButton* copy = nullptr;
        FlowLine shown;
    };
    struct AppWidgets {
        QWidget* box = nullptr;
        QToolButton* fold = nullptr;
        QLabel* name = nullptr;
        QHBoxLayout* title = nullptr;
        QLabel* system = nullptr;
        QLabel* muted = nullptr;
        QLabel* facts = nullptr;
        QVBoxLayout* rows = nullptr;
        std::map<std::string, FlowWidgets> flows;  // by flowKey
    };

    // Connections to the same place are told apart by their place in the program's list.
    static std::vector<std::string> flowKeys(const std::vector<FlowLine>& flows) {
        std::map<std::string, int> seen;
        std::vector<std::string> keys;
        for (const auto& flow : flows) keys.push_back(flow.display + "#" + std::to_string(seen[flow.display]++));
        return keys;
    }

    void syncApps() {
        if (!appsBox_) {
            appsBox_ = new QWidget(this);
            appsBox_->setObjectName(QStringLiteral("apps"));
            appsColumn_ = new QVBoxLayout(appsBox_);
            appsColumn_->setContentsMargins(0, 0, 0, 0);
            appsColumn_->setSpacing(column_->spacing());
        }
        std::set<std::string> present;
        std::vector<QWidget*> order;
        for (const auto& row : shown_.apps) {
            const auto id = row.group.id();
            present.insert(id);
            auto [found, isNew] = apps_.try_emplace(id);
            if (isNew) buildApp(found->second, row);
            updateApp(found->second, row);
            order.push_back(found->second.box);
        }
        for (auto it = apps_.begin(); it != apps_.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            discard(it->second.box);
            it = apps_.erase(it);
        }
        arrange(appsColumn_, order);
    }

    void buildApp(AppWidgets& widgets, const AppRow& row) {
        auto* box = new QWidget(appsBox_);
        box->setObjectName(QStringLiteral("app"));
        box->setProperty("path", qs(row.group.executablePath));
        widgets.box = box;
        widgets.rows = new QVBoxLayout(box);
        widgets.rows->setContentsMargins(0, 2, 0, 2);
        widgets.rows->setSpacing(2);
        auto* head = new QHBoxLayout();
        widgets.fold = new QToolButton(box);
        widgets.fold->setObjectName(QStringLiteral("disclosure"));
        widgets.fold->setAutoRaise(true);
        QObject::connect(widgets.fold, &QToolButton::clicked, widgets.fold, [this, id = row.group.id()] {
            if (!expanded_.erase(id)) expanded_.insert(id);
            redraw();
        });
        head->addWidget(widgets.fold, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout();
        text->setSpacing(0);
        widgets.title = new QHBoxLayout();
        widgets.title->setSpacing(6);
        widgets.name = Form::label({}, TextStyle::Style::headline, false, box);
        widgets.name->setObjectName(QStringLiteral("name"));
        widgets.name->setWordWrap(false);
        widgets.title->addWidget(widgets.name);
        widgets.title->addStretch(1);
        text->addLayout(widgets.title);
        widgets.facts = Form::label({}, TextStyle::Style::caption, true, box);
        widgets.facts->setObjectName(QStringLiteral("facts"));
        text->addWidget(widgets.facts);
        head->addLayout(text, 1);
        head->addWidget(actions(row.group.id(), box), 0, Qt::AlignTop);
        widgets.rows->addLayout(head);
    }

    void updateApp(AppWidgets& widgets, const AppRow& row) {
        widgets.fold->setArrowType(row.expanded ? Qt::DownArrow : Qt::RightArrow);
        setText(widgets.name, row.group.displayName);
        setText(widgets.facts, row.facts);
        keepTag(widgets, widgets.system, row.group.isSystem, "System", "tag-system", 1);
        keepTag(widgets, widgets.muted, row.group.isMuted, "muted", "tag-muted", widgets.system ? 2 : 1);

        const auto keys = flowKeys(row.flows);
        std::vector<QWidget*> order;
        for (std::size_t i = 0; i < row.flows.size(); ++i) {
            auto [found, isNew] = widgets.flows.try_emplace(keys[i]);
            auto& flow = found->second;
            if (isNew) flow = flowRow(row.flows[i], widgets.box);
            if (!(flow.shown == row.flows[i])) updateFlow(flow, row.flows[i]);
            order.push_back(flow.box);
        }
        const std::set<std::string> present(keys.begin(), keys.end());
        for (auto it = widgets.flows.begin(); it != widgets.flows.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            discard(it->second.box);
            it = widgets.flows.erase(it);
        }
        // The head is the layout's first item; the connections follow it in order.
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            if (widgets.rows->indexOf(order[i]) == at) continue;
            widgets.rows->removeWidget(order[i]);
            widgets.rows->insertWidget(at, order[i]);
            order[i]->show();
        }
    }

    static void setText(QLabel* label, const std::string& text) {
        const auto wanted = qs(text);
        if (label->text() != wanted) label->setText(wanted);
    }

    void keepTag(AppWidgets& widgets, QLabel*& label, bool wanted, const char* text, const char* name, int at) {
        if (!wanted) return discard(label);
        if (label) return;
        label = tag(text, name, widgets.box);
        widgets.title->insertWidget(at, label);
        label->show();
    }

    QLabel* tag(const char* text, const char* name, QWidget* parent) {
        auto* label = Form::label(QString::fromLatin1(text), TextStyle::Style::caption, false, parent);
        label->setObjectName(QString::fromLatin1(name));
        label->setWordWrap(false);
        label->setContentsMargins(5, 1, 5, 1);
        label->setStyleSheet(QStringLiteral("border-radius: 7px; background: rgba(128, 128, 128, 56);"));
        return label;
    }

    QToolButton* actions(const std::string& id, QWidget* parent) {
        auto* button = new QToolButton(parent);
        button->setObjectName(QStringLiteral("app-actions"));
        button->setText(QStringLiteral("\u2026"));
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        auto* menu = new QMenu(button);
        menu->setObjectName(QStringLiteral("app-menu"));
        // Filled when it opens, from the program as last shown. Whether it can be quit shows as
        // last read from the desktop, read again as it opens: the scan takes too long to wait for.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu, id] {
            for (const auto& row : shown_.apps)
                if (row.group.id() == id) {
                    fillActions(*menu, row.group);
                    readRunningApps(menu, id);
                    return;
                }
            menu->clear();
        });
        button->setMenu(menu);
        return button;
    }

    // Reads the desktop's applications on a worker; a menu still open for the program then
    // gains or loses its Quit.
    void readRunningApps(QMenu* menu, const std::string& id) {
        // The menu may have closed, and gone with its row, by the time the answer comes.
        QPointer<QMenu> open(menu);
        answers_.ask([workspace = platform::workspace()] { return workspace->runningApplications(); },
                     [this, open, id](std::vector<platform::RunningApplication> running) {
                         runningApps_ = std::move(running);
                         if (!open || !open->isVisible()) return;
                         for (const auto& row : shown_.apps)
                             if (row.group.id() == id) return offerQuit(*open, row.group);
                     });
    }

public:
    // The program's menu, as it opens.
    void fillActions(QMenu& menu, const net::AppFlows& group) {
        menu.clear();
        std::weak_ptr<AppCoordinator> weak = coordinator_;
        menu.addAction(group.isMuted ? QStringLiteral("Unmute") : QStringLiteral("Mute"), [weak, group] {
            auto self = weak.lock();
            if (!self) return;
            if (group.isMuted)
                self->flows()->unmute(group.app);
            else
                self->flows()->mute(group.app);
            self->settings()->setNetworkMutedApps(self->flows()->mutedPaths());
        });
        menu.addAction(QStringLiteral("Show in File Manager"),
                       [path = group.executablePath] { platform::workspace()->activateFileViewerSelecting({path}); });
        menu.addAction(QStringLiteral("Copy Path"),
                       [path = group.executablePath] { platform::pasteboard()->setString(path, false); });
        offerQuit(menu, group);
    }

private:
    // Adds or takes away the Quit at the menu's end as the applications last read say.
    void offerQuit(QMenu& menu, const net::AppFlows& group) {
        const auto quitName = QStringLiteral("app-quit");
        QAction* shown = nullptr;
        for (QAction* action : menu.actions())
            if (action->objectName() == quitName) shown = action;
        const bool wanted = canQuit(group, runningApps_);
        if (bool(shown) == wanted) return;
        if (shown) {
            const auto actions = menu.actions();
            const auto at = actions.indexOf(shown);
            if (at > 0 && actions[at - 1]->isSeparator()) delete actions[at - 1];
            delete shown;
            return;
        }
        menu.addSeparator();
        QAction* quitItem = menu.addAction(qs("Quit " + group.displayName), [this, group] { quitApp(group); });
        quitItem->setObjectName(quitName);
    }

    // The processes are checked again on a worker: the menu may have been open a while.
    void quitApp(const net::AppFlows& group) {
        answers_.write([workspace = platform::workspace(), group] { return quit(group, *workspace); },
                       [this, name = group.displayName](QuitRequest::Outcome outcome) {
                           toast_.show(QuitRequest::line(outcome, name),
                                       QuitRequest::wentWell(outcome) ? Toast::Kind::done : Toast::Kind::warning);
                       });
    }

private:
    FlowWidgets flowRow(const FlowLine& flow, QWidget* parent) {
        FlowWidgets widgets;
        auto* box = new QWidget(parent);
        box->setObjectName(QStringLiteral("flow"));
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(28, 0, 0, 0);
        auto* text = new QVBoxLayout();
        text->setSpacing(0);
        auto* label = new QLabel(box);
        label->setObjectName(QStringLiteral("label"));
        TextStyle::apply(label, TextStyle::Style::callout);
        text->addWidget(label);
        auto* facts = Form::label({}, TextStyle::Style::caption, true, box);
        facts->setObjectName(QStringLiteral("facts"));
        text->addWidget(facts);
        line->addLayout(text, 1);
        auto* copy = new QToolButton(box);
        copy->setObjectName(QStringLiteral("copy"));
        copy->setAutoRaise(true);
        copy->setIcon(Symbols::icon("doc.on.doc"));
        QObject::connect(copy, &QToolButton::clicked, copy, [copy] {
            platform::pasteboard()->setString(copy->property("display").toString().toStdString(), false);
        });
        line->addWidget(copy, 0, Qt::AlignVCenter);
        widgets = {box, label, facts, copy, {}};
        updateFlow(widgets, flow);
        return widgets;
    }

    static void updateFlow(FlowWidgets& widgets, const FlowLine& flow) {
        widgets.label->setText(widgets.label->fontMetrics().elidedText(qs(flow.label), Qt::ElideMiddle, 320));
        widgets.label->setToolTip(qs(flow.label));
        setText(widgets.facts, flow.facts);
        widgets.copy->setToolTip(qs("Copy " + flow.display));
        widgets.copy->setProperty("display", qs(flow.display));
        widgets.shown = flow;
    }

    void buildFilterRow() {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("filter-row"));
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 6, 0, 0);
        rows->setSpacing(6);
        auto* line = new QHBoxLayout();
        auto* text = new QVBoxLayout();
        auto* title = Form::label(qs(shown_.filterTitle), TextStyle::Style::headline, false, box);
        title->setObjectName(QStringLiteral("filter-title"));
        text->addWidget(title);
        auto* explanation = Form::label(qs(shown_.filterExplanation), TextStyle::Style::caption, true, box);
        explanation->setObjectName(QStringLiteral("filter-explanation"));
        text->addWidget(explanation);
        line->addLayout(text, 1);
        if (shown_.action) {
            auto* button = new QPushButton(qs(actionTitle(*shown_.action)), box);
            button->setObjectName(QStringLiteral("filter-action"));
            std::weak_ptr<FilterController> filter = coordinator_->filter();
            QObject::connect(button, &QPushButton::clicked, button, [filter, action = *shown_.action] {
                auto self = filter.lock();
                if (!self) return;
                switch (action) {
                case FilterAction::install: self->install(); break;
                case FilterAction::switchOn: self->enableFilter(); break;
                case FilterAction::remove: self->remove(); break;
                }
            });
            line->addWidget(button, 0, Qt::AlignTop);
        }
        rows->addLayout(line);
        if (shown_.refusal) {
            auto* refusal = Form::label(qs(*shown_.refusal), TextStyle::Style::caption, false, box);
            refusal->setObjectName(QStringLiteral("refusal"));
            QPalette palette = refusal->palette();
            palette.setColor(QPalette::WindowText, TextStyle::orange());
            refusal->setPalette(palette);
            rows->addWidget(refusal);
        }
        filterRow_ = box;
    }

    void buildRemembered() {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("remembered"));
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        rememberedCount_ = caption(rememberedLine(*shown_.remembered), "remembered-count", box);
        line->addWidget(rememberedCount_, 1);
        auto* forget = new QPushButton(QStringLiteral("Forget All"), box);
        forget->setObjectName(QStringLiteral("forget-all"));
        std::weak_ptr<net::FlowMonitor> flows = coordinator_->flows();
        QObject::connect(forget, &QPushButton::clicked, forget, [flows] {
            if (auto self = flows.lock()) self->forgetEverything();
        });
        line->addWidget(forget);
        remembered_ = box;
    }

    std::shared_ptr<AppCoordinator> coordinator_;
    Toast& toast_;
    ConnectionsWatch watch_;
    QVBoxLayout* column_ = nullptr;
    QCheckBox* watching_ = nullptr;
    QLabel* offLine_ = nullptr;
    QWidget* pickerRow_ = nullptr;
    QComboBox* picker_ = nullptr;
    QLabel* learning_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* appsBox_ = nullptr;
    QVBoxLayout* appsColumn_ = nullptr;
    std::map<std::string, AppWidgets> apps_;  // by program
    QLabel* footer_ = nullptr;
    QWidget* fallback_ = nullptr;
    QWidget* filterRow_ = nullptr;
    QWidget* remembered_ = nullptr;
    QLabel* rememberedCount_ = nullptr;
    Shown shown_;
    // The desktop's applications as last read, for the programs' Quit.
    std::vector<platform::RunningApplication> runningApps_;
    bool drawn_ = false;
    bool onScreen_ = false;
    // Unfolded programs by path; kept while a program is away, so it comes back unfolded.
    std::set<std::string> expanded_;
    std::shared_ptr<platform::Cancellable> tick_;
    platform::ScopedConnection flowsChanged_;
    platform::ScopedConnection filterChanged_;
    platform::ScopedConnection settingsChanged_;
    // The running applications and the quits, read away from the main thread.
    platform::Answers answers_{"com.veskor.pellory.connections", platform::Qos::userInitiated};
};

}  // namespace

QWidget* makeConnectionsSection(const std::shared_ptr<AppCoordinator>& coordinator, Toast& toast, QWidget* parent) {
    if (!coordinator || !coordinator->flows() || !coordinator->filter()) return nullptr;
    return new ConnectionsSectionView(coordinator, toast, parent);
}

}  // namespace pellory
