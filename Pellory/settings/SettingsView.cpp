#include "Pellory/settings/SettingsView.h"

#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "AwakeKit/LidWatcher.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/bindings/BindingsPane.h"
#include "Pellory/everyday/ClipboardSettingsPane.h"
#include "Pellory/everyday/KeepAwakePane.h"
#include "Pellory/everyday/PomodoroPane.h"
#include "Pellory/monitors/MonitorsPane.h"
#include "Pellory/selection/tab/SelectionPane.h"
#include "Pellory/settings/GeneralPane.h"
#include "Pellory/settings/HelpPane.h"
#include "Pellory/tweaks/TweaksPane.h"
#include "Pellory/ui/icons/Symbols.h"
#include "Pellory/ui/style/TextStyle.h"
#include "Pellory/vault/VaultWiring.h"

namespace pellory {

const std::vector<SettingsTab>& settingsTabs() {
    // In the order the window shows them.
    static const std::vector<SettingsTab> tabs{
        {"Bindings", "keyboard", [](const ViewEnvironment& e, QWidget* p) { return new BindingsPane(e, p); }},
        {"Keep Awake", "cup.and.saucer",
         [](const ViewEnvironment& e, QWidget* p) {
             return makeKeepAwakePane(e.coordinator->awake(), e.coordinator->lid()->journal().defaults(), p);
         }},
        {"Pomodoro", "timer",
         [](const ViewEnvironment& e, QWidget* p) { return makePomodoroPane(e.coordinator->pomodoro(), p); }},
        {"Monitors", "chart.bar", [](const ViewEnvironment& e, QWidget* p) { return new MonitorsPane(e, p); }},
        {"Clipboard", "doc.on.clipboard",
         [](const ViewEnvironment& e, QWidget* p) { return makeClipboardSettingsPane(e.coordinator->clipboard(), p); }},
        {"Selection", "text.cursor",
         [](const ViewEnvironment& e, QWidget* p) {
             return selection::makeSelectionPane(e.settings, e.coordinator->selection(), p,
                                                 platform::HTTPSession::shared(), e.coordinator->store());
         }},
        {"Tweaks", "wrench.adjustable",
         [](const ViewEnvironment& e, QWidget* p) { return new TweaksPane(e.shell->toast, p); }},
        {"Vault", "lock.shield",
         [](const ViewEnvironment& e, QWidget* p) {
             return makeVaultPane(vaultDependencies(*e.coordinator, nullptr), e.showVault, p);
         }},
        {"General", "gearshape", [](const ViewEnvironment& e, QWidget* p) { return new GeneralPane(e, p); }},
        {"Help", "questionmark.circle", [](const ViewEnvironment& e, QWidget* p) { return new HelpPane(e, p); }},
    };
    return tabs;
}

QSize settingsWindowSizeFor(QSize window, QSize area, QSize wanted, QSize available) {
    auto grown = [](int now, int has, int wants, int room) {
        const int target = now + std::max(0, wants - has);
        return std::max(now, std::min(target, room));
    };
    return {grown(window.width(), area.width(), wanted.width(), available.width()),
            grown(window.height(), area.height(), wanted.height(), available.height())};
}

SettingsView::SettingsView(const ViewEnvironment& environment, QWidget* parent, int firstTab)
    : QTabWidget(parent), environment_(environment) {
    setObjectName("settings-view");
    setDocumentMode(true);
    setMinimumSize(minimumWidth, minimumHeight);
    panes_.resize(settingsTabs().size(), nullptr);
    for (const auto& tab : settingsTabs()) {
        // An empty page until its tab is chosen.
        auto* page = new QWidget(this);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        const int index = addTab(page, Symbols::icon(tab.symbol), TextStyle::text(tab.title));
        tabBar()->setTabData(index, TextStyle::text(tab.symbol));
    }
    if (firstTab > 0 && firstTab < count()) setCurrentIndex(firstTab);
    buildPane(currentIndex());
    QObject::connect(this, &QTabWidget::currentChanged, this, [this](int index) { buildPane(index); });
}

void SettingsView::buildPane(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= panes_.size() || panes_[static_cast<std::size_t>(index)])
        return;
    QWidget* page = widget(index);
    QWidget* pane = settingsTabs()[static_cast<std::size_t>(index)].makePane(environment_, page);
    panes_[static_cast<std::size_t>(index)] = pane;
    page->layout()->addWidget(pane);
    // A layout shows a widget added under a visible parent, and the stack places a page it just
    // made current, only on a later turn of the event loop. Placed and shown now, the pane is
    // laid out once, at its real size rather than a new widget's own.
    if (page->isVisible()) {
        if (auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly))
            page->setGeometry(stack->contentsRect());
        pane->setGeometry(page->contentsRect());
        pane->show();
    }
    if (isVisible())
        makeRoomFor(pane);
    else
        awaitingRoom_ = pane;
}

QWidget* SettingsView::pane(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= panes_.size()) return nullptr;
    return panes_[static_cast<std::size_t>(index)];
}

void SettingsView::showEvent(QShowEvent* event) {
    QTabWidget::showEvent(event);
    if (QWidget* pane = std::exchange(awaitingRoom_, nullptr)) makeRoomFor(pane);
}

// A pane added to a laid-out window gets the page's present size; the window grows to what the
// pane asks for (its width-bound height where it has one) within the screen, and never shrinks
// what the user chose. What is still too tall for the screen scrolls in the pane.
void SettingsView::makeRoomFor(QWidget* pane) {
    QWidget* top = window();
    auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!stack || !top->isWindow()) return;
    QSize wanted = pane->sizeHint().expandedTo(pane->minimumSizeHint()).expandedTo(pane->minimumSize());
    if (pane->hasHeightForWidth())
        wanted.setHeight(std::max(pane->minimumSizeHint().height(),
                                  pane->heightForWidth(std::max(stack->width(), wanted.width()))));
    wanted = wanted.boundedTo(pane->maximumSize());
    QScreen* screen = top->screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // The window manager's frame takes its share of the screen too.
    const QSize frame = top->frameGeometry().size() - top->size();
    const QSize size = settingsWindowSizeFor(top->size(), stack->size(), wanted, available.size() - frame);
    if (size == top->size()) return;
    QRect placed(top->frameGeometry().topLeft(), size + frame);
    // Grown past the screen's edge, it moves back in.
    placed.moveRight(std::min(placed.right(), available.right()));
    placed.moveBottom(std::min(placed.bottom(), available.bottom()));
    placed.moveLeft(std::max(placed.left(), available.left()));
    placed.moveTop(std::max(placed.top(), available.top()));
    if (placed.topLeft() != top->frameGeometry().topLeft()) top->move(placed.topLeft());
    top->resize(size);
}

int SettingsView::indexOfTab(const QString& title) const {
    for (int i = 0; i < count(); ++i)
        if (tabText(i) == title) return i;
    return -1;
}

// Wide enough to show every tab's title at once, never narrower than the minimum.
QSize SettingsView::sizeHint() const {
    const int tabs = tabBar()->sizeHint().width() + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 16;
    return {std::max(minimumWidth, tabs), idealHeight};
}

}  // namespace pellory
