#include "Pellory/settings/SettingsView.h"

#include <QStyle>
#include <QTabBar>
#include <algorithm>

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
        {"Bindings", "command", [](const ViewEnvironment& e, QWidget* p) { return new BindingsPane(e, p); }},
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
             return selection::makeSelectionPane(e.settings, e.coordinator->selection(), p);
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

SettingsView::SettingsView(const ViewEnvironment& environment, QWidget* parent) : QTabWidget(parent) {
    setObjectName("settings-view");
    setDocumentMode(true);
    setMinimumSize(minimumWidth, minimumHeight);
    for (const auto& tab : settingsTabs()) {
        QWidget* pane = tab.makePane(environment, this);
        const int index = addTab(pane, Symbols::icon(tab.symbol), TextStyle::text(tab.title));
        tabBar()->setTabData(index, TextStyle::text(tab.symbol));
    }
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
