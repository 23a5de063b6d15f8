#pragma once
// The user's preferences for the whole program, one property per user-defaults key. Lives on
// the main thread and has no lock. The store is read only at construction and by reload();
// every assignment writes its key back at once. Keys, defaults, bounds, stored forms and backup
// places are rows of the settings table (SettingsTable.h), whose compile-time checks keep the
// rows, Setting and the reload order in step.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CoreKit/selection/SearchEngine.h"
#include "CoreKit/selection/SelectionAction.h"
#include "CoreKit/selection/SelectionActionList.h"
#include "CoreKit/selection/SelectionAppearance.h"
#include "CoreKit/selection/SelectionMode.h"
#include "CoreKit/settings/AppAppearance.h"
#include "CoreKit/settings/MenuBarIconStyle.h"
#include "CoreKit/settings/MenuBarItem.h"
#include "CoreKit/settings/MenuBarReadout.h"
#include "CoreKit/settings/NetworkAlertMode.h"
#include "CoreKit/settings/NotepadPresentation.h"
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

    // One member per setting, in declaration order; the settings table (SettingsTable.h) gives
    // each its key, default, bounds and stored form.
    struct Values {
        MenuBarIconStyle menuBarIconStyle{};
        MenuBarReadout menuBarReadout{};
        bool isClipboardEnabled{};
        std::int64_t clipboardMaximumItems{};
        bool clipboardClearOnQuit{};
        bool isNetworkMonitorEnabled{};
        NetworkAlertMode networkAlertMode{};
        std::int64_t networkSampleSeconds{};
        std::vector<std::string> networkMutedApps;
        double networkLearningStartedAt{};
        AppAppearance appearance{};
        bool hasCompletedWelcome{};
        bool isWindowSnappingEnabled{};
        SelectionMode selectionMode{};
        std::vector<SelectionAction> selectionActions;
        // The known buttons (always equal to selectionActions) and the stored entries this
        // build cannot read, which every write of the buttons saves back unchanged.
        SelectionActionList selectionActionStore;
        bool showConfirmations{};
        bool copyOnSelect{};
        std::string serveFolder;
        std::int64_t servePort{};
        bool serveOnNetwork{};
        NotepadPresentation notepadPresentation{};
        std::int64_t vaultLockSeconds{};
        std::int64_t vaultClipboardSeconds{};
        SelectionAppearance selectionAppearance;
        std::string aiProvider;
        ModelMap aiModels;
        std::string aiBaseURL;
        std::string translateInto;
        SearchEngine searchEngine;
        std::vector<MenuBarItem> menuBarItems;
    };

    // Reads every setting, removes the legacy "fanBoostLevel" and completes the button merge.
    // Notifies no one. `diagnostics` must outlive the settings.
    AppSettings(std::shared_ptr<platform::Defaults> defaults, DiagnosticLog& diagnostics);
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // Emitted around a changed assignment and around every in-place mutation; an assignment of
    // the current value emits neither.
    platform::Signal<Setting> willChange;
    platform::Signal<Setting> changed;

    MenuBarIconStyle menuBarIconStyle() const { return values_.menuBarIconStyle; }
    void setMenuBarIconStyle(MenuBarIconStyle value);
    MenuBarReadout menuBarReadout() const { return values_.menuBarReadout; }
    void setMenuBarReadout(MenuBarReadout value);
    bool isClipboardEnabled() const { return values_.isClipboardEnabled; }
    void setClipboardEnabled(bool value);
    // Held within 10 to 500 on reading and on assignment.
    std::int64_t clipboardMaximumItems() const { return values_.clipboardMaximumItems; }
    void setClipboardMaximumItems(std::int64_t value);
    bool clipboardClearOnQuit() const { return values_.clipboardClearOnQuit; }
    void setClipboardClearOnQuit(bool value);
    bool isNetworkMonitorEnabled() const { return values_.isNetworkMonitorEnabled; }
    void setNetworkMonitorEnabled(bool value);
    NetworkAlertMode networkAlertMode() const { return values_.networkAlertMode; }
    void setNetworkAlertMode(NetworkAlertMode value);
    // Held within 1 to 60 on reading and on assignment.
    std::int64_t networkSampleSeconds() const { return values_.networkSampleSeconds; }
    void setNetworkSampleSeconds(std::int64_t value);
    const std::vector<std::string>& networkMutedApps() const { return values_.networkMutedApps; }
    void setNetworkMutedApps(std::vector<std::string> value);
    void mutateNetworkMutedApps(const std::function<void(std::vector<std::string>&)>& mutation);
    // Seconds since 1970; 0 while learning has not started.
    double networkLearningStartedAt() const { return values_.networkLearningStartedAt; }
    void setNetworkLearningStartedAt(double value);
    AppAppearance appearance() const { return values_.appearance; }
    void setAppearance(AppAppearance value);
    bool hasCompletedWelcome() const { return values_.hasCompletedWelcome; }
    void setHasCompletedWelcome(bool value);
    bool isWindowSnappingEnabled() const { return values_.isWindowSnappingEnabled; }
    void setWindowSnappingEnabled(bool value);
    SelectionMode selectionMode() const { return values_.selectionMode; }
    void setSelectionMode(SelectionMode value);
    const std::vector<SelectionAction>& selectionActions() const { return values_.selectionActions; }
    void setSelectionActions(std::vector<SelectionAction> value);
    void mutateSelectionActions(const std::function<void(std::vector<SelectionAction>&)>& mutation);
    bool showConfirmations() const { return values_.showConfirmations; }
    void setShowConfirmations(bool value);
    bool copyOnSelect() const { return values_.copyOnSelect; }
    void setCopyOnSelect(bool value);
    const std::string& serveFolder() const { return values_.serveFolder; }
    void setServeFolder(std::string value);
    // A port from 1 to 65535; any other assignment is refused.
    std::int64_t servePort() const { return values_.servePort; }
    void setServePort(std::int64_t value);
    bool serveOnNetwork() const { return values_.serveOnNetwork; }
    void setServeOnNetwork(bool value);
    NotepadPresentation notepadPresentation() const { return values_.notepadPresentation; }
    void setNotepadPresentation(NotepadPresentation value);
    // Not negative; a negative assignment is refused.
    std::int64_t vaultLockSeconds() const { return values_.vaultLockSeconds; }
    void setVaultLockSeconds(std::int64_t value);
    std::int64_t vaultClipboardSeconds() const { return values_.vaultClipboardSeconds; }
    void setVaultClipboardSeconds(std::int64_t value);
    const SelectionAppearance& selectionAppearance() const { return values_.selectionAppearance; }
    void setSelectionAppearance(SelectionAppearance value);
    void mutateSelectionAppearance(const std::function<void(SelectionAppearance&)>& mutation);
    const std::string& aiProvider() const { return values_.aiProvider; }
    void setAiProvider(std::string value);
    // Provider identifier to model name.
    const ModelMap& aiModels() const { return values_.aiModels; }
    void setAiModels(ModelMap value);
    void mutateAiModels(const std::function<void(ModelMap&)>& mutation);
    const std::string& aiBaseURL() const { return values_.aiBaseURL; }
    void setAiBaseURL(std::string value);
    const std::string& translateInto() const { return values_.translateInto; }
    void setTranslateInto(std::string value);
    const SearchEngine& searchEngine() const { return values_.searchEngine; }
    void setSearchEngine(SearchEngine value);
    const std::vector<MenuBarItem>& menuBarItems() const { return values_.menuBarItems; }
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
    // Each takes the setting's row of the settings table.
    template <class Row>
    void set(const Row& row, typename Row::Value value);
    template <class Row>
    void assign(const Row& row, typename Row::Value value);
    template <class Row, class Mutation>
    void mutate(const Row& row, const Mutation& mutation);
    template <class Row>
    void writeBack(const Row& row);
    // Reads the stored buttons and joins new built-in ones; returns whether a list was stored and
    // the generation it was merged with.
    std::pair<bool, std::int64_t> mergeButtons();
    void write(std::string_view key, platform::PropertyValue value);

    Values values_;
    std::shared_ptr<platform::Defaults> defaults_;
    DiagnosticLog& diagnostics_;
    bool isReloading_ = false;
};

}  // namespace pellory
