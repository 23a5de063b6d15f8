#include "Pellory/network/ConnectionsSection.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <set>

#include "CoreKit/settings/AppSettings.h"
#include "NetKit/FilterController.h"
#include "NetKit/FlowMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/Form.h"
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
    ConnectionsSectionView(std::shared_ptr<AppCoordinator> coordinator, Toast& toast, QWidget* parent, Signaller signal)
        : QGroupBox(parent),
          coordinator_(std::move(coordinator)),
          toast_(toast),
          signal_(signal ? std::move(signal) : politeSignaller()),
          watch_(coordinator_) {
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
        if (flows.apps().empty()) m.empty = emptyLine(flows.isRunning());
        for (const auto& group : flows.apps()) {
            AppRow row{group, appFacts(group, now), expanded_.contains(group.id()), {}};
            if (row.expanded)
                for (const auto& flow : group.flows) {
                    const auto label = flows.label(flow.remote.address);
                    row.flows.push_back({label, flowFacts(flow, label, now), flow.remote.display()});
                }
            m.apps.push_back(std::move(row));
        }
        m.footer = footer(flows.scope());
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

    void redraw() {
        auto next = model();
        if (drawn_ && next == shown_) return;
        drawn_ = true;
        shown_ = std::move(next);
        while (auto* item = column_->takeAt(0)) {
            if (auto* widget = item->widget()) {
                widget->hide();
                widget->setParent(nullptr);
                widget->deleteLater();
            }
            delete item;
        }
        build();
        for (int i = 0; i < column_->count(); ++i)
            if (auto* widget = column_->itemAt(i)->widget()) widget->show();
        column_->activate();
    }

    QLabel* caption(const std::string& text, const char* name, QWidget* parent) {
        auto* label = Form::caption(qs(text), parent);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    }

    void build() {
        auto* watching = new QCheckBox(QStringLiteral("Watch connections"), this);
        watching->setObjectName(QStringLiteral("watch-connections"));
        watching->setChecked(shown_.watching);
        QObject::connect(watching, &QCheckBox::toggled, watching, [this](bool on) { watch_.switchTo(on); });
        column_->addWidget(watching);
        if (!shown_.watching) {
            column_->addWidget(caption(std::string(offLine), "off-line", this));
            return;
        }
        buildPicker();
        if (shown_.learning) column_->addWidget(caption(*shown_.learning, "learning", this));
        if (shown_.empty) {
            auto* line = Form::label(qs(*shown_.empty), TextStyle::Style::body, true, this);
            line->setObjectName(QStringLiteral("empty"));
            column_->addWidget(line);
        }
        for (const auto& row : shown_.apps) buildApp(row);
        column_->addWidget(caption(shown_.footer, "footer", this));
        if (shown_.fallback) {
            auto warning = Form::warning(qs(*shown_.fallback), TextStyle::Style::caption, this);
            warning.box->setObjectName(QStringLiteral("fallback"));
            column_->addWidget(warning.box);
        }
        if (shown_.filterShown) buildFilterRow();
        if (shown_.remembered) buildRemembered();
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
        column_->addWidget(box);
    }

    void buildApp(const AppRow& row) {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("app"));
        box->setProperty("path", qs(row.group.executablePath));
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 2, 0, 2);
        rows->setSpacing(2);
        auto* head = new QHBoxLayout();
        auto* fold = new QToolButton(box);
        fold->setObjectName(QStringLiteral("disclosure"));
        fold->setAutoRaise(true);
        fold->setArrowType(row.expanded ? Qt::DownArrow : Qt::RightArrow);
        QObject::connect(fold, &QToolButton::clicked, fold, [this, id = row.group.id()] {
            if (!expanded_.erase(id)) expanded_.insert(id);
            redraw();
        });
        head->addWidget(fold, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout();
        text->setSpacing(0);
        auto* title = new QHBoxLayout();
        title->setSpacing(6);
        auto* name = Form::label(qs(row.group.displayName), TextStyle::Style::headline, false, box);
        name->setObjectName(QStringLiteral("name"));
        name->setWordWrap(false);
        title->addWidget(name);
        if (row.group.isSystem) title->addWidget(tag("System", "tag-system", box));
        if (row.group.isMuted) title->addWidget(tag("muted", "tag-muted", box));
        title->addStretch(1);
        text->addLayout(title);
        auto* facts = Form::label(qs(row.facts), TextStyle::Style::caption, true, box);
        facts->setObjectName(QStringLiteral("facts"));
        text->addWidget(facts);
        head->addLayout(text, 1);
        head->addWidget(actions(row.group, box), 0, Qt::AlignTop);
        rows->addLayout(head);
        for (const auto& flow : row.flows) rows->addWidget(flowRow(flow, box));
        column_->addWidget(box);
    }

    QLabel* tag(const char* text, const char* name, QWidget* parent) {
        auto* label = Form::label(QString::fromLatin1(text), TextStyle::Style::caption, false, parent);
        label->setObjectName(QString::fromLatin1(name));
        label->setWordWrap(false);
        label->setContentsMargins(5, 1, 5, 1);
        label->setStyleSheet(QStringLiteral("border-radius: 7px; background: rgba(128, 128, 128, 56);"));
        return label;
    }

    QToolButton* actions(const net::AppFlows& group, QWidget* parent) {
        auto* button = new QToolButton(parent);
        button->setObjectName(QStringLiteral("app-actions"));
        button->setText(QStringLiteral("\u2026"));
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        auto* menu = new QMenu(button);
        menu->setObjectName(QStringLiteral("app-menu"));
        // Filled when it opens: whether the program can be quit is read from the desktop then.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu, group] { fillActions(*menu, group); });
        button->setMenu(menu);
        return button;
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
        const auto running = platform::workspace()->runningApplications();
        if (!canQuit(group, running)) return;
        menu.addSeparator();
        menu.addAction(qs("Quit " + group.displayName), [this, group] {
            const auto asked = quit(group, platform::workspace()->runningApplications(), signal_);
            if (asked > 0)
                toast_.show("Asked " + group.displayName + " to quit.", Toast::Kind::done);
            else
                toast_.show(group.displayName + " is no longer running.", Toast::Kind::warning);
        });
    }

private:
    QWidget* flowRow(const FlowLine& flow, QWidget* parent) {
        auto* box = new QWidget(parent);
        box->setObjectName(QStringLiteral("flow"));
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(28, 0, 0, 0);
        auto* text = new QVBoxLayout();
        text->setSpacing(0);
        auto* label = new QLabel(box);
        label->setObjectName(QStringLiteral("label"));
        TextStyle::apply(label, TextStyle::Style::callout);
        label->setText(label->fontMetrics().elidedText(qs(flow.label), Qt::ElideMiddle, 320));
        label->setToolTip(qs(flow.label));
        text->addWidget(label);
        auto* facts = Form::label(qs(flow.facts), TextStyle::Style::caption, true, box);
        facts->setObjectName(QStringLiteral("facts"));
        text->addWidget(facts);
        line->addLayout(text, 1);
        auto* copy = new QToolButton(box);
        copy->setObjectName(QStringLiteral("copy"));
        copy->setAutoRaise(true);
        copy->setIcon(Symbols::icon("doc.on.doc"));
        copy->setToolTip(qs("Copy " + flow.display));
        QObject::connect(copy, &QToolButton::clicked, copy,
                         [display = flow.display] { platform::pasteboard()->setString(display, false); });
        line->addWidget(copy, 0, Qt::AlignVCenter);
        return box;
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
        column_->addWidget(box);
    }

    void buildRemembered() {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("remembered"));
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(caption(rememberedLine(*shown_.remembered), "remembered-count", box), 1);
        auto* forget = new QPushButton(QStringLiteral("Forget All"), box);
        forget->setObjectName(QStringLiteral("forget-all"));
        std::weak_ptr<net::FlowMonitor> flows = coordinator_->flows();
        QObject::connect(forget, &QPushButton::clicked, forget, [flows] {
            if (auto self = flows.lock()) self->forgetEverything();
        });
        line->addWidget(forget);
        column_->addWidget(box);
    }

    std::shared_ptr<AppCoordinator> coordinator_;
    Toast& toast_;
    Signaller signal_;
    ConnectionsWatch watch_;
    QVBoxLayout* column_ = nullptr;
    Shown shown_;
    bool drawn_ = false;
    bool onScreen_ = false;
    // Unfolded programs by path; kept while a program is away, so it comes back unfolded.
    std::set<std::string> expanded_;
    std::shared_ptr<platform::Cancellable> tick_;
    platform::ScopedConnection flowsChanged_;
    platform::ScopedConnection filterChanged_;
    platform::ScopedConnection settingsChanged_;
};

}  // namespace

QWidget* makeConnectionsSection(const std::shared_ptr<AppCoordinator>& coordinator, Toast& toast, QWidget* parent,
                                Signaller signal) {
    if (!coordinator || !coordinator->flows() || !coordinator->filter()) return nullptr;
    return new ConnectionsSectionView(coordinator, toast, parent, std::move(signal));
}

}  // namespace pellory
