#include "CoreKit/AppSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "CoreKit/DiagnosticLog.h"
#include "CoreKit/Log.h"
#include "CoreKit/MenuBarLayout.h"
#include "PlatformKit/defaults/Defaults.h"

namespace pellory {

namespace {

using Setting = AppSettings::Setting;

constexpr std::array<std::string_view, 30> settingKeys{
    "menuBarIconStyle",
    "menuBarReadout",
    "clipboardEnabled",
    "clipboardMaximumItems",
    "clipboardClearOnQuit",
    "networkMonitorEnabled",
    "networkAlertMode",
    "networkSampleSeconds",
    "networkMutedApps",
    "networkLearningStartedAt",
    "appearance",
    "hasCompletedWelcome",
    "windowSnappingEnabled",
    "selectionMode",
    "selectionActions",
    "showConfirmations",
    "copyOnSelect",
    "serveFolder",
    "servePort",
    "serveOnNetwork",
    "notepadPresentation",
    "vaultLockSeconds",
    "vaultClipboardSeconds",
    "selectionAppearance",
    "aiProvider",
    "aiModelsByProvider",
    "aiBaseURL",
    "translateInto",
    "searchEngine",
    "menuBarItems",
};

constexpr std::string_view keyOf(Setting setting) { return settingKeys[static_cast<std::size_t>(setting)]; }

constexpr std::string_view generationKey = "selectionActionsGeneration";
constexpr std::string_view legacyFanBoostKey = "fanBoostLevel";

// Reading and assignment share these bounds, so a value never changes across a restart.
constexpr std::int64_t clipboardItemsMinimum = 10, clipboardItemsMaximum = 500;
constexpr std::int64_t sampleSecondsMinimum = 1, sampleSecondsMaximum = 60;
constexpr std::int64_t portMinimum = 1, portMaximum = 65535;

constexpr bool isPort(std::int64_t value) { return value >= portMinimum && value <= portMaximum; }
constexpr bool isDelay(std::int64_t value) { return value >= 0; }

std::string_view text(const platform::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

platform::Bytes bytes(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

template <class Enum, class Named>
Enum readCase(const platform::Defaults& store, std::string_view key, Named named, Enum fallback) {
    auto stored = store.string(key);
    if (!stored) return fallback;
    return named(*stored).value_or(fallback);
}

// Booleans whose default is false: anything but a stored Boolean reads as false.
bool readBoolean(const platform::Defaults& store, std::string_view key) { return store.boolean(key).value_or(false); }

// Booleans whose default is true: only a stored Boolean counts.
bool readBooleanObject(const platform::Defaults& store, std::string_view key) {
    return store.boolean(key).value_or(true);
}

// An integer, or a real without a fraction, as Defaults::integer takes them; Booleans and texts
// of digits do not count.
std::int64_t readWholeNumber(const platform::Defaults& store, std::string_view key, std::int64_t fallback) {
    return store.integer(key).value_or(fallback);
}

std::string readText(const platform::Defaults& store, std::string_view key, std::string fallback) {
    return store.string(key).value_or(std::move(fallback));
}

AppSettings::ModelMap readModelMap(const platform::Defaults& store, std::string_view key) {
    AppSettings::ModelMap models;
    auto stored = store.dictionary(key);
    if (!stored) return models;
    for (const auto& [provider, value] : *stored) {
        const auto* model = value.as<std::string>();
        if (model == nullptr) return {};
        models.emplace(provider, *model);
    }
    return models;
}

template <class T>
T readJSON(const platform::Defaults& store, std::string_view key, T fallback) {
    auto stored = store.data(key);
    if (!stored) return fallback;
    return T::decode(text(*stored)).value_or(std::move(fallback));
}

}  // namespace

AppSettings::AppSettings(std::shared_ptr<platform::Defaults> defaults, DiagnosticLog* diagnostics)
    : defaults_(std::move(defaults)), diagnostics_(diagnostics != nullptr ? diagnostics : &DiagnosticLog::shared()) {
    const platform::Defaults& store = *defaults_;

    menuBarIconStyle_ = readCase(store, "menuBarIconStyle", menuBarIconStyleNamed, MenuBarIconStyle::gestures);
    menuBarReadout_ = readCase(store, "menuBarReadout", menuBarReadoutNamed, MenuBarReadout::off);
    isClipboardEnabled_ = readBooleanObject(store, "clipboardEnabled");
    clipboardMaximumItems_ =
        std::clamp(readWholeNumber(store, "clipboardMaximumItems", 100), clipboardItemsMinimum, clipboardItemsMaximum);
    clipboardClearOnQuit_ = readBoolean(store, "clipboardClearOnQuit");
    isNetworkMonitorEnabled_ = readBoolean(store, "networkMonitorEnabled");
    networkAlertMode_ = readCase(store, "networkAlertMode", networkAlertModeNamed, NetworkAlertMode::newAppsAndHosts);
    networkSampleSeconds_ =
        std::clamp(readWholeNumber(store, "networkSampleSeconds", 3), sampleSecondsMinimum, sampleSecondsMaximum);
    networkMutedApps_ = store.stringArray("networkMutedApps").value_or(std::vector<std::string>{});
    networkLearningStartedAt_ = store.real("networkLearningStartedAt").value_or(0);
    appearance_ = readCase(store, "appearance", appAppearanceNamed, AppAppearance::system);
    hasCompletedWelcome_ = readBoolean(store, "hasCompletedWelcome");
    isWindowSnappingEnabled_ = readBooleanObject(store, "windowSnappingEnabled");
    selectionMode_ = readCase(store, "selectionMode", selectionModeNamed, SelectionMode::off);

    // The button merge: new built-in buttons join a stored list once, by generation.
    std::optional<SelectionActionList> storedButtons;
    if (auto data = store.data("selectionActions")) storedButtons = SelectionActionList::decode(text(*data));
    const std::int64_t seenGeneration = readWholeNumber(store, generationKey, 0);
    if (storedButtons) {
        selectionActions_ = SelectionAction::addingBuiltIns(storedButtons->actions, seenGeneration);
        selectionActionStore_ = storedButtons->replacingActions(selectionActions_);
    } else {
        selectionActions_ = SelectionAction::defaults();
        selectionActionStore_ = SelectionActionList{selectionActions_, {}};
    }
    if (const auto kept = selectionActionStore_.unknownCount(); kept > 0) {
        Log::core().notice("Kept {public} selection buttons this build cannot read", kept);
        diagnostics_->note("selection",
                           fmt::format("kept {} buttons this build cannot read; they are saved back unchanged", kept));
    }

    aiProvider_ = readText(store, "aiProvider", "anthropic");
    aiModels_ = readModelMap(store, "aiModelsByProvider");
    aiBaseURL_ = readText(store, "aiBaseURL", "");
    translateInto_ = readText(store, "translateInto", "English");
    searchEngine_ = readJSON(store, "searchEngine", SearchEngine::duckDuckGo());
    copyOnSelect_ = readBoolean(store, "copyOnSelect");
    serveFolder_ = readText(store, "serveFolder", "");
    if (auto port = readWholeNumber(store, "servePort", 8000); isPort(port)) servePort_ = port;
    serveOnNetwork_ = readBoolean(store, "serveOnNetwork");
    notepadPresentation_ =
        readCase(store, "notepadPresentation", notepadPresentationNamed, NotepadPresentation::underMenuBar);
    if (auto delay = readWholeNumber(store, "vaultLockSeconds", 300); isDelay(delay)) vaultLockSeconds_ = delay;
    if (auto delay = readWholeNumber(store, "vaultClipboardSeconds", 45); isDelay(delay))
        vaultClipboardSeconds_ = delay;
    showConfirmations_ = readBooleanObject(store, "showConfirmations");
    selectionAppearance_ = readJSON(store, "selectionAppearance", SelectionAppearance::default_);
    if (auto data = store.data("menuBarItems")) {
        menuBarItems_ = MenuBarLayout::decode(text(*data)).value_or(MenuBarLayout::default_());
    } else {
        menuBarItems_ = MenuBarLayout::default_();
    }

    if (auto removed = defaults_->remove(legacyFanBoostKey); !removed)
        Log::core().error("Could not remove the legacy setting {public}: {public}", legacyFanBoostKey,
                          removed.error().description());

    if (seenGeneration < SelectionAction::currentGeneration) {
        if (storedButtons) {
            if (auto encoded = selectionActionStore_.encoded())
                write(keyOf(Setting::selectionActions), bytes(*encoded));
        }
        write(generationKey, SelectionAction::currentGeneration);
    }
}

void AppSettings::write(std::string_view key, platform::PropertyValue value) {
    if (isReloading_) return;
    // The value stays assigned in memory; the next assignment tries the store again.
    if (auto written = defaults_->set(key, std::move(value)); !written)
        Log::core().error("Could not save the setting {public}: {public}", key, written.error().description());
}

void AppSettings::refuse(Setting setting, std::int64_t current, std::int64_t value, std::string_view reason) const {
    Log::core().notice("Kept {public} at {}: {} is {public}", keyOf(setting), current, value, reason);
}

template <class T>
void AppSettings::assign(Setting setting, T& member, T value) {
    if (!(member == value)) {
        willChange.emit(setting);
        member = std::move(value);
        changed.emit(setting);
    }
    writeBack(setting);
}

template <class T, class Mutation>
void AppSettings::mutate(Setting setting, T& member, const Mutation& mutation) {
    willChange.emit(setting);
    mutation(member);
    changed.emit(setting);
    writeBack(setting);
}

void AppSettings::writeBack(Setting setting) {
    const auto key = keyOf(setting);
    switch (setting) {
        case Setting::menuBarIconStyle: return write(key, std::string(rawValue(menuBarIconStyle_)));
        case Setting::menuBarReadout: return write(key, std::string(rawValue(menuBarReadout_)));
        case Setting::isClipboardEnabled: return write(key, isClipboardEnabled_);
        case Setting::clipboardMaximumItems: return write(key, clipboardMaximumItems_);
        case Setting::clipboardClearOnQuit: return write(key, clipboardClearOnQuit_);
        case Setting::isNetworkMonitorEnabled: return write(key, isNetworkMonitorEnabled_);
        case Setting::networkAlertMode: return write(key, std::string(rawValue(networkAlertMode_)));
        case Setting::networkSampleSeconds: return write(key, networkSampleSeconds_);
        case Setting::networkMutedApps:
            return write(key, platform::PropertyArray(networkMutedApps_.begin(), networkMutedApps_.end()));
        case Setting::networkLearningStartedAt: return write(key, networkLearningStartedAt_);
        case Setting::appearance: return write(key, std::string(rawValue(appearance_)));
        case Setting::hasCompletedWelcome: return write(key, hasCompletedWelcome_);
        case Setting::isWindowSnappingEnabled: return write(key, isWindowSnappingEnabled_);
        case Setting::selectionMode: return write(key, std::string(rawValue(selectionMode_)));
        case Setting::selectionActions: {
            // Entries this build cannot read ride along with every save of the buttons.
            selectionActionStore_ = selectionActionStore_.replacingActions(selectionActions_);
            if (auto encoded = selectionActionStore_.encoded()) write(key, bytes(*encoded));
            return;
        }
        case Setting::showConfirmations: return write(key, showConfirmations_);
        case Setting::copyOnSelect: return write(key, copyOnSelect_);
        case Setting::serveFolder: return write(key, serveFolder_);
        case Setting::servePort: return write(key, servePort_);
        case Setting::serveOnNetwork: return write(key, serveOnNetwork_);
        case Setting::notepadPresentation: return write(key, std::string(rawValue(notepadPresentation_)));
        case Setting::vaultLockSeconds: return write(key, vaultLockSeconds_);
        case Setting::vaultClipboardSeconds: return write(key, vaultClipboardSeconds_);
        case Setting::selectionAppearance: return write(key, bytes(selectionAppearance_.encoded()));
        case Setting::aiProvider: return write(key, aiProvider_);
        case Setting::aiModels: {
            platform::PropertyDictionary models;
            for (const auto& [provider, model] : aiModels_) models.emplace(provider, model);
            return write(key, std::move(models));
        }
        case Setting::aiBaseURL: return write(key, aiBaseURL_);
        case Setting::translateInto: return write(key, translateInto_);
        case Setting::searchEngine: return write(key, bytes(searchEngine_.encoded()));
        case Setting::menuBarItems:
            write(key, bytes(MenuBarLayout::encode(menuBarItems_)));
            diagnostics_->note("menu", "layout saved — " + describe(menuBarItems_));
            return;
    }
}

void AppSettings::setMenuBarIconStyle(MenuBarIconStyle value) {
    assign(Setting::menuBarIconStyle, menuBarIconStyle_, value);
}
void AppSettings::setMenuBarReadout(MenuBarReadout value) { assign(Setting::menuBarReadout, menuBarReadout_, value); }
void AppSettings::setClipboardEnabled(bool value) { assign(Setting::isClipboardEnabled, isClipboardEnabled_, value); }
void AppSettings::setClipboardMaximumItems(std::int64_t value) {
    assign(Setting::clipboardMaximumItems, clipboardMaximumItems_,
           std::clamp(value, clipboardItemsMinimum, clipboardItemsMaximum));
}
void AppSettings::setClipboardClearOnQuit(bool value) {
    assign(Setting::clipboardClearOnQuit, clipboardClearOnQuit_, value);
}
void AppSettings::setNetworkMonitorEnabled(bool value) {
    assign(Setting::isNetworkMonitorEnabled, isNetworkMonitorEnabled_, value);
}
void AppSettings::setNetworkAlertMode(NetworkAlertMode value) {
    assign(Setting::networkAlertMode, networkAlertMode_, value);
}
void AppSettings::setNetworkSampleSeconds(std::int64_t value) {
    assign(Setting::networkSampleSeconds, networkSampleSeconds_,
           std::clamp(value, sampleSecondsMinimum, sampleSecondsMaximum));
}
void AppSettings::setNetworkMutedApps(std::vector<std::string> value) {
    assign(Setting::networkMutedApps, networkMutedApps_, std::move(value));
}
void AppSettings::mutateNetworkMutedApps(const std::function<void(std::vector<std::string>&)>& mutation) {
    mutate(Setting::networkMutedApps, networkMutedApps_, mutation);
}
void AppSettings::setNetworkLearningStartedAt(double value) {
    assign(Setting::networkLearningStartedAt, networkLearningStartedAt_, value);
}
void AppSettings::setAppearance(AppAppearance value) { assign(Setting::appearance, appearance_, value); }
void AppSettings::setHasCompletedWelcome(bool value) {
    assign(Setting::hasCompletedWelcome, hasCompletedWelcome_, value);
}
void AppSettings::setWindowSnappingEnabled(bool value) {
    assign(Setting::isWindowSnappingEnabled, isWindowSnappingEnabled_, value);
}
void AppSettings::setSelectionMode(SelectionMode value) { assign(Setting::selectionMode, selectionMode_, value); }
void AppSettings::setSelectionActions(std::vector<SelectionAction> value) {
    assign(Setting::selectionActions, selectionActions_, std::move(value));
}
void AppSettings::mutateSelectionActions(const std::function<void(std::vector<SelectionAction>&)>& mutation) {
    mutate(Setting::selectionActions, selectionActions_, mutation);
}
void AppSettings::setShowConfirmations(bool value) { assign(Setting::showConfirmations, showConfirmations_, value); }
void AppSettings::setCopyOnSelect(bool value) { assign(Setting::copyOnSelect, copyOnSelect_, value); }
void AppSettings::setServeFolder(std::string value) { assign(Setting::serveFolder, serveFolder_, std::move(value)); }
void AppSettings::setServePort(std::int64_t value) {
    if (!isPort(value)) return refuse(Setting::servePort, servePort_, value, "not a port from 1 to 65535");
    assign(Setting::servePort, servePort_, value);
}
void AppSettings::setServeOnNetwork(bool value) { assign(Setting::serveOnNetwork, serveOnNetwork_, value); }
void AppSettings::setNotepadPresentation(NotepadPresentation value) {
    assign(Setting::notepadPresentation, notepadPresentation_, value);
}
void AppSettings::setVaultLockSeconds(std::int64_t value) {
    if (!isDelay(value)) return refuse(Setting::vaultLockSeconds, vaultLockSeconds_, value, "a negative delay");
    assign(Setting::vaultLockSeconds, vaultLockSeconds_, value);
}
void AppSettings::setVaultClipboardSeconds(std::int64_t value) {
    if (!isDelay(value))
        return refuse(Setting::vaultClipboardSeconds, vaultClipboardSeconds_, value, "a negative delay");
    assign(Setting::vaultClipboardSeconds, vaultClipboardSeconds_, value);
}
void AppSettings::setSelectionAppearance(SelectionAppearance value) {
    assign(Setting::selectionAppearance, selectionAppearance_, value);
}
void AppSettings::mutateSelectionAppearance(const std::function<void(SelectionAppearance&)>& mutation) {
    mutate(Setting::selectionAppearance, selectionAppearance_, mutation);
}
void AppSettings::setAiProvider(std::string value) { assign(Setting::aiProvider, aiProvider_, std::move(value)); }
void AppSettings::setAiModels(ModelMap value) { assign(Setting::aiModels, aiModels_, std::move(value)); }
void AppSettings::mutateAiModels(const std::function<void(ModelMap&)>& mutation) {
    mutate(Setting::aiModels, aiModels_, mutation);
}
void AppSettings::setAiBaseURL(std::string value) { assign(Setting::aiBaseURL, aiBaseURL_, std::move(value)); }
void AppSettings::setTranslateInto(std::string value) {
    assign(Setting::translateInto, translateInto_, std::move(value));
}
void AppSettings::setSearchEngine(SearchEngine value) {
    assign(Setting::searchEngine, searchEngine_, std::move(value));
}
void AppSettings::setMenuBarItems(std::vector<MenuBarItem> value) {
    assign(Setting::menuBarItems, menuBarItems_, std::move(value));
}
void AppSettings::mutateMenuBarItems(const std::function<void(std::vector<MenuBarItem>&)>& mutation) {
    mutate(Setting::menuBarItems, menuBarItems_, mutation);
}

std::vector<MenuBarSection> AppSettings::visibleMenuBarSections() const {
    std::vector<MenuBarSection> sections;
    for (const auto& item : menuBarItems_)
        if (item.isEnabled) sections.push_back(item.section);
    return sections;
}

std::string AppSettings::describe(const std::vector<MenuBarItem>& items) {
    std::string hidden;
    for (const auto& item : items) {
        if (item.isEnabled) continue;
        hidden += hidden.empty() ? "hidden: " : ", ";
        hidden += rawValue(item.section);
    }
    return hidden.empty() ? "nothing hidden" : hidden;
}

const std::vector<std::string>& AppSettings::backedUpKeys() {
    static const std::vector<std::string> keys{
        "menuBarIconStyle",
        "appearance",
        "hasCompletedWelcome",
        "menuBarItems",
        "windowSnappingEnabled",
        "selectionMode",
        "selectionActions",
        "selectionActionsGeneration",
        "selectionAppearance",
        "copyOnSelect",
        "notepadPresentation",
        "vaultLockSeconds",
        "vaultClipboardSeconds",
        "serveFolder",
        "servePort",
        "serveOnNetwork",
        "showConfirmations",
        "aiProvider",
        "aiModelsByProvider",
        "aiBaseURL",
        "translateInto",
        "searchEngine",
        "menuBarReadout",
        "networkMonitorEnabled",
        "networkAlertMode",
        "networkSampleSeconds",
        "networkMutedApps",
        "networkLearningStartedAt",
        "clipboardEnabled",
        "clipboardMaximumItems",
        "clipboardClearOnQuit",
    };
    return keys;
}

void AppSettings::reload() {
    struct ReloadingFlag {
        bool& flag;
        explicit ReloadingFlag(bool& f) : flag(f) { flag = true; }
        ~ReloadingFlag() { flag = false; }
    } reloading(isReloading_);

    // A full construction over the same store, with its housekeeping writes; the assignments
    // below then write nothing, and observers hear only of values that changed.
    const AppSettings fresh(defaults_, diagnostics_);
    setMenuBarIconStyle(fresh.menuBarIconStyle_);
    setMenuBarReadout(fresh.menuBarReadout_);
    setClipboardEnabled(fresh.isClipboardEnabled_);
    setClipboardMaximumItems(fresh.clipboardMaximumItems_);
    setClipboardClearOnQuit(fresh.clipboardClearOnQuit_);
    setNetworkMonitorEnabled(fresh.isNetworkMonitorEnabled_);
    setNetworkAlertMode(fresh.networkAlertMode_);
    setNetworkSampleSeconds(fresh.networkSampleSeconds_);
    setNetworkMutedApps(fresh.networkMutedApps_);
    setNetworkLearningStartedAt(fresh.networkLearningStartedAt_);
    setAppearance(fresh.appearance_);
    setHasCompletedWelcome(fresh.hasCompletedWelcome_);
    setWindowSnappingEnabled(fresh.isWindowSnappingEnabled_);
    setSelectionMode(fresh.selectionMode_);
    selectionActionStore_ = fresh.selectionActionStore_;
    setSelectionActions(fresh.selectionActions_);
    setSelectionAppearance(fresh.selectionAppearance_);
    setCopyOnSelect(fresh.copyOnSelect_);
    setNotepadPresentation(fresh.notepadPresentation_);
    setVaultLockSeconds(fresh.vaultLockSeconds_);
    setVaultClipboardSeconds(fresh.vaultClipboardSeconds_);
    setServeFolder(fresh.serveFolder_);
    setServePort(fresh.servePort_);
    setServeOnNetwork(fresh.serveOnNetwork_);
    setShowConfirmations(fresh.showConfirmations_);
    setAiProvider(fresh.aiProvider_);
    setAiModels(fresh.aiModels_);
    setAiBaseURL(fresh.aiBaseURL_);
    setTranslateInto(fresh.translateInto_);
    setSearchEngine(fresh.searchEngine_);
    setMenuBarItems(fresh.menuBarItems_);
}

}  // namespace pellory
