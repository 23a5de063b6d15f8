#pragma once
// The user's preferences for the whole program, one property per user-defaults key. Lives on
// the main thread and has no lock. The store is read only at construction and by reload();
// every assignment writes its key back at once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/AppAppearance.h"
#include "CoreKit/MenuBarIconStyle.h"
#include "CoreKit/MenuBarItem.h"
#include "CoreKit/MenuBarReadout.h"
#include "CoreKit/NetworkAlertMode.h"
#include "CoreKit/NotepadPresentation.h"
#include "CoreKit/SearchEngine.h"
#include "CoreKit/SelectionAction.h"
#include "CoreKit/SelectionActionList.h"
#include "CoreKit/SelectionAppearance.h"
#include "CoreKit/SelectionMode.h"
#include "PlatformKit/defaults/PropertyValue.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory::platform {
class Defaults;
}

namespace pellory {

class DiagnosticLog;

class AppSettings final {
public:
    // One per property, in declaration order.
    enum class Setting {
        menuBarIconStyle,
        menuBarReadout,
        isClipboardEnabled,
        clipboardMaximumItems,
        clipboardClearOnQuit,
        isNetworkMonitorEnabled,
        networkAlertMode,
        networkSampleSeconds,
        networkMutedApps,
        networkLearningStartedAt,
        appearance,
        hasCompletedWelcome,
        isWindowSnappingEnabled,
        selectionMode,
        selectionActions,
        showConfirmations,
        copyOnSelect,
        serveFolder,
        servePort,
        serveOnNetwork,
        notepadPresentation,
        vaultLockSeconds,
        vaultClipboardSeconds,
        selectionAppearance,
        aiProvider,
        aiModels,
        aiBaseURL,
        translateInto,
        searchEngine,
        menuBarItems,
    };

    using ModelMap = std::map<std::string, std::string>;

    // Reads every setting, removes the legacy "fanBoostLevel" and completes the button merge.
    // Notifies no one. `diagnostics` nullptr means DiagnosticLog::shared().
    explicit AppSettings(std::shared_ptr<platform::Defaults> defaults, DiagnosticLog* diagnostics = nullptr);
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // Emitted around a changed assignment and around every in-place mutation; an assignment of
    // the current value emits neither.
    platform::Signal<Setting> willChange;
    platform::Signal<Setting> changed;

    MenuBarIconStyle menuBarIconStyle() const { return menuBarIconStyle_; }
    void setMenuBarIconStyle(MenuBarIconStyle value);
    MenuBarReadout menuBarReadout() const { return menuBarReadout_; }
    void setMenuBarReadout(MenuBarReadout value);
    bool isClipboardEnabled() const { return isClipboardEnabled_; }
    void setClipboardEnabled(bool value);
    // Held within 10 to 500 on reading and on assignment.
    std::int64_t clipboardMaximumItems() const { return clipboardMaximumItems_; }
    void setClipboardMaximumItems(std::int64_t value);
    bool clipboardClearOnQuit() const { return clipboardClearOnQuit_; }
    void setClipboardClearOnQuit(bool value);
    bool isNetworkMonitorEnabled() const { return isNetworkMonitorEnabled_; }
    void setNetworkMonitorEnabled(bool value);
    NetworkAlertMode networkAlertMode() const { return networkAlertMode_; }
    void setNetworkAlertMode(NetworkAlertMode value);
    // Held within 1 to 60 on reading and on assignment.
    std::int64_t networkSampleSeconds() const { return networkSampleSeconds_; }
    void setNetworkSampleSeconds(std::int64_t value);
    const std::vector<std::string>& networkMutedApps() const { return networkMutedApps_; }
    void setNetworkMutedApps(std::vector<std::string> value);
    void mutateNetworkMutedApps(const std::function<void(std::vector<std::string>&)>& mutation);
    // Seconds since 1970; 0 while learning has not started.
    double networkLearningStartedAt() const { return networkLearningStartedAt_; }
    void setNetworkLearningStartedAt(double value);
    AppAppearance appearance() const { return appearance_; }
    void setAppearance(AppAppearance value);
    bool hasCompletedWelcome() const { return hasCompletedWelcome_; }
    void setHasCompletedWelcome(bool value);
    bool isWindowSnappingEnabled() const { return isWindowSnappingEnabled_; }
    void setWindowSnappingEnabled(bool value);
    SelectionMode selectionMode() const { return selectionMode_; }
    void setSelectionMode(SelectionMode value);
    const std::vector<SelectionAction>& selectionActions() const { return selectionActions_; }
    void setSelectionActions(std::vector<SelectionAction> value);
    void mutateSelectionActions(const std::function<void(std::vector<SelectionAction>&)>& mutation);
    bool showConfirmations() const { return showConfirmations_; }
    void setShowConfirmations(bool value);
    bool copyOnSelect() const { return copyOnSelect_; }
    void setCopyOnSelect(bool value);
    const std::string& serveFolder() const { return serveFolder_; }
    void setServeFolder(std::string value);
    // A port from 1 to 65535; any other assignment is refused.
    std::int64_t servePort() const { return servePort_; }
    void setServePort(std::int64_t value);
    bool serveOnNetwork() const { return serveOnNetwork_; }
    void setServeOnNetwork(bool value);
    NotepadPresentation notepadPresentation() const { return notepadPresentation_; }
    void setNotepadPresentation(NotepadPresentation value);
    // Not negative; a negative assignment is refused.
    std::int64_t vaultLockSeconds() const { return vaultLockSeconds_; }
    void setVaultLockSeconds(std::int64_t value);
    std::int64_t vaultClipboardSeconds() const { return vaultClipboardSeconds_; }
    void setVaultClipboardSeconds(std::int64_t value);
    const SelectionAppearance& selectionAppearance() const { return selectionAppearance_; }
    void setSelectionAppearance(SelectionAppearance value);
    void mutateSelectionAppearance(const std::function<void(SelectionAppearance&)>& mutation);
    const std::string& aiProvider() const { return aiProvider_; }
    void setAiProvider(std::string value);
    // Provider identifier to model name.
    const ModelMap& aiModels() const { return aiModels_; }
    void setAiModels(ModelMap value);
    void mutateAiModels(const std::function<void(ModelMap&)>& mutation);
    const std::string& aiBaseURL() const { return aiBaseURL_; }
    void setAiBaseURL(std::string value);
    const std::string& translateInto() const { return translateInto_; }
    void setTranslateInto(std::string value);
    const SearchEngine& searchEngine() const { return searchEngine_; }
    void setSearchEngine(SearchEngine value);
    const std::vector<MenuBarItem>& menuBarItems() const { return menuBarItems_; }
    void setMenuBarItems(std::vector<MenuBarItem> value);
    void mutateMenuBarItems(const std::function<void(std::vector<MenuBarItem>&)>& mutation);

    // The sections of the enabled entries of menuBarItems, in list order (observe menuBarItems).
    std::vector<MenuBarSection> visibleMenuBarSections() const;

    // One line for logs: "nothing hidden", or "hidden: " and the disabled sections.
    static std::string describe(const std::vector<MenuBarItem>& items);

    // The 31 keys a backup carries: every setting's key and "selectionActionsGeneration".
    static const std::vector<std::string>& backedUpKeys();

    // Reads the store again after someone else wrote it; observers hear only of values that
    // changed, and nothing is written back.
    void reload();

private:
    template <class T>
    void assign(Setting setting, T& member, T value);
    template <class T, class Mutation>
    void mutate(Setting setting, T& member, const Mutation& mutation);
    void writeBack(Setting setting);
    void write(std::string_view key, platform::PropertyValue value);
    void refuse(Setting setting, std::int64_t current, std::int64_t value, std::string_view reason) const;

    MenuBarIconStyle menuBarIconStyle_ = MenuBarIconStyle::gestures;
    MenuBarReadout menuBarReadout_ = MenuBarReadout::off;
    bool isClipboardEnabled_ = true;
    std::int64_t clipboardMaximumItems_ = 100;
    bool clipboardClearOnQuit_ = false;
    bool isNetworkMonitorEnabled_ = false;
    NetworkAlertMode networkAlertMode_ = NetworkAlertMode::newAppsAndHosts;
    std::int64_t networkSampleSeconds_ = 3;
    std::vector<std::string> networkMutedApps_;
    double networkLearningStartedAt_ = 0;
    AppAppearance appearance_ = AppAppearance::system;
    bool hasCompletedWelcome_ = false;
    bool isWindowSnappingEnabled_ = true;
    SelectionMode selectionMode_ = SelectionMode::off;
    std::vector<SelectionAction> selectionActions_;
    // The known buttons (always equal to selectionActions_) and the stored entries this build
    // cannot read, which every write of the buttons saves back unchanged.
    SelectionActionList selectionActionStore_;
    bool showConfirmations_ = true;
    bool copyOnSelect_ = false;
    std::string serveFolder_;
    std::int64_t servePort_ = 8000;
    bool serveOnNetwork_ = false;
    NotepadPresentation notepadPresentation_ = NotepadPresentation::underMenuBar;
    std::int64_t vaultLockSeconds_ = 300;
    std::int64_t vaultClipboardSeconds_ = 45;
    SelectionAppearance selectionAppearance_;
    std::string aiProvider_ = "anthropic";
    ModelMap aiModels_;
    std::string aiBaseURL_;
    std::string translateInto_ = "English";
    SearchEngine searchEngine_;
    std::vector<MenuBarItem> menuBarItems_;

    std::shared_ptr<platform::Defaults> defaults_;
    DiagnosticLog* diagnostics_;
    bool isReloading_ = false;
};

}  // namespace pellory
