#include "CoreKit/settings/AppSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/settings/SettingsTable.h"
#include "PlatformKit/defaults/Defaults.h"

namespace pellory {

namespace {

using settings::rowOf;

constexpr std::string_view legacyFanBoostKey = "fanBoostLevel";

template <class Row>
constexpr bool isButtons = std::is_same_v<std::remove_cvref_t<decltype(Row::codec)>, settings::Buttons>;

}  // namespace

AppSettings::AppSettings(std::shared_ptr<platform::Defaults> defaults, DiagnosticLog& diagnostics)
    : defaults_(std::move(defaults)), diagnostics_(diagnostics) {
    bool storedButtons = false;
    std::int64_t seenGeneration = 0;
    settings::forEachRow([&](const auto& row) {
        if constexpr (isButtons<std::remove_cvref_t<decltype(row)>>)
            std::tie(storedButtons, seenGeneration) = mergeButtons();
        else
            values_.*row.member = row.codec.read(*defaults_, row.key);
    });

    if (auto removed = defaults_->remove(legacyFanBoostKey); !removed)
        Log::core().error("Could not remove the legacy setting {public}: {public}", legacyFanBoostKey,
                          removed.error().description());

    // A list saved before the current generation is saved back with the buttons it gained.
    if (seenGeneration < SelectionAction::currentGeneration) {
        if (storedButtons) {
            if (auto encoded = values_.selectionActionStore.encoded())
                write(rowOf<Setting::selectionActions>().key, settings::bytesOf(*encoded));
        }
        write(settings::generationKey, SelectionAction::currentGeneration);
    }
}

// The button merge: new built-in buttons join a stored list once, by generation.
std::pair<bool, std::int64_t> AppSettings::mergeButtons() {
    const auto& row = rowOf<Setting::selectionActions>();
    std::optional<SelectionActionList> stored;
    if (auto data = defaults_->data(row.key)) stored = SelectionActionList::decode(settings::textOf(*data));
    const std::int64_t seenGeneration = defaults_->integer(settings::generationKey).value_or(0);
    if (stored) {
        values_.selectionActions = SelectionAction::addingBuiltIns(stored->actions, seenGeneration);
        values_.selectionActionStore = stored->replacingActions(values_.selectionActions);
    } else {
        values_.selectionActions = row.codec.fallback();
        values_.selectionActionStore = SelectionActionList{values_.selectionActions, {}};
    }
    if (const auto kept = values_.selectionActionStore.unknownCount(); kept > 0) {
        Log::core().notice("Kept {public} selection buttons this build cannot read", kept);
        diagnostics_.note("selection",
                          fmt::format("kept {} buttons this build cannot read; they are saved back unchanged", kept));
    }
    return {stored.has_value(), seenGeneration};
}

void AppSettings::write(std::string_view key, platform::PropertyValue value) {
    if (isReloading_) return;
    // The value stays assigned in memory; the next assignment tries the store again.
    if (auto written = defaults_->set(key, std::move(value)); !written)
        Log::core().error("Could not save the setting {public}: {public}", key, written.error().description());
}

template <class Row>
void AppSettings::set(const Row& row, typename Row::Value value) {
    // Reading and assignment share the bounds, so a value never changes across a restart.
    if constexpr (requires { row.codec.admit(value); }) {
        const auto admitted = row.codec.admit(value);
        if (!admitted) {
            Log::core().notice("Kept {public} at {}: {} is {public}", row.key, values_.*row.member, value,
                               row.codec.refusal);
            return;
        }
        value = *admitted;
    }
    assign(row, std::move(value));
}

template <class Row>
void AppSettings::assign(const Row& row, typename Row::Value value) {
    auto& member = values_.*row.member;
    if (!(member == value)) {
        willChange.emit(row.setting);
        member = std::move(value);
        changed.emit(row.setting);
    }
    writeBack(row);
}

template <class Row, class Mutation>
void AppSettings::mutate(const Row& row, const Mutation& mutation) {
    willChange.emit(row.setting);
    mutation(values_.*row.member);
    changed.emit(row.setting);
    writeBack(row);
}

template <class Row>
void AppSettings::writeBack(const Row& row) {
    const auto& value = values_.*row.member;
    std::optional<platform::PropertyValue> stored;
    // Entries this build cannot read ride along with every save of the buttons.
    if constexpr (isButtons<Row>)
        stored = row.codec.encode(values_, value);
    else
        stored = row.codec.encode(value);
    if (stored) write(row.key, std::move(*stored));
    if constexpr (requires { row.codec.noteSaved(value, diagnostics_); }) row.codec.noteSaved(value, diagnostics_);
}

void AppSettings::setMenuBarIconStyle(MenuBarIconStyle value) { set(rowOf<Setting::menuBarIconStyle>(), value); }
void AppSettings::setMenuBarReadout(MenuBarReadout value) { set(rowOf<Setting::menuBarReadout>(), value); }
void AppSettings::setClipboardEnabled(bool value) { set(rowOf<Setting::isClipboardEnabled>(), value); }
void AppSettings::setClipboardMaximumItems(std::int64_t value) { set(rowOf<Setting::clipboardMaximumItems>(), value); }
void AppSettings::setClipboardClearOnQuit(bool value) { set(rowOf<Setting::clipboardClearOnQuit>(), value); }
void AppSettings::setNetworkMonitorEnabled(bool value) { set(rowOf<Setting::isNetworkMonitorEnabled>(), value); }
void AppSettings::setNetworkAlertMode(NetworkAlertMode value) { set(rowOf<Setting::networkAlertMode>(), value); }
void AppSettings::setNetworkSampleSeconds(std::int64_t value) { set(rowOf<Setting::networkSampleSeconds>(), value); }
void AppSettings::setNetworkMutedApps(std::vector<std::string> value) {
    set(rowOf<Setting::networkMutedApps>(), std::move(value));
}
void AppSettings::mutateNetworkMutedApps(const std::function<void(std::vector<std::string>&)>& mutation) {
    mutate(rowOf<Setting::networkMutedApps>(), mutation);
}
void AppSettings::setNetworkLearningStartedAt(double value) { set(rowOf<Setting::networkLearningStartedAt>(), value); }
void AppSettings::setAppearance(AppAppearance value) { set(rowOf<Setting::appearance>(), value); }
void AppSettings::setHasCompletedWelcome(bool value) { set(rowOf<Setting::hasCompletedWelcome>(), value); }
void AppSettings::setWindowSnappingEnabled(bool value) { set(rowOf<Setting::isWindowSnappingEnabled>(), value); }
void AppSettings::setSelectionMode(SelectionMode value) { set(rowOf<Setting::selectionMode>(), value); }
void AppSettings::setSelectionActions(std::vector<SelectionAction> value) {
    set(rowOf<Setting::selectionActions>(), std::move(value));
}
void AppSettings::mutateSelectionActions(const std::function<void(std::vector<SelectionAction>&)>& mutation) {
    mutate(rowOf<Setting::selectionActions>(), mutation);
}
void AppSettings::setShowConfirmations(bool value) { set(rowOf<Setting::showConfirmations>(), value); }
void AppSettings::setCopyOnSelect(bool value) { set(rowOf<Setting::copyOnSelect>(), value); }
void AppSettings::setServeFolder(std::string value) { set(rowOf<Setting::serveFolder>(), std::move(value)); }
void AppSettings::setServePort(std::int64_t value) { set(rowOf<Setting::servePort>(), value); }
void AppSettings::setServeOnNetwork(bool value) { set(rowOf<Setting::serveOnNetwork>(), value); }
void AppSettings::setNotepadPresentation(NotepadPresentation value) {
    set(rowOf<Setting::notepadPresentation>(), value);
}
void AppSettings::setVaultLockSeconds(std::int64_t value) { set(rowOf<Setting::vaultLockSeconds>(), value); }
void AppSettings::setVaultClipboardSeconds(std::int64_t value) { set(rowOf<Setting::vaultClipboardSeconds>(), value); }
void AppSettings::setSelectionAppearance(SelectionAppearance value) {
    set(rowOf<Setting::selectionAppearance>(), std::move(value));
}
void AppSettings::mutateSelectionAppearance(const std::function<void(SelectionAppearance&)>& mutation) {
    mutate(rowOf<Setting::selectionAppearance>(), mutation);
}
void AppSettings::setAiProvider(std::string value) { set(rowOf<Setting::aiProvider>(), std::move(value)); }
void AppSettings::setAiModels(ModelMap value) { set(rowOf<Setting::aiModels>(), std::move(value)); }
void AppSettings::mutateAiModels(const std::function<void(ModelMap&)>& mutation) {
    mutate(rowOf<Setting::aiModels>(), mutation);
}
void AppSettings::setAiBaseURL(std::string value) { set(rowOf<Setting::aiBaseURL>(), std::move(value)); }
void AppSettings::setTranslateInto(std::string value) { set(rowOf<Setting::translateInto>(), std::move(value)); }
void AppSettings::setSearchEngine(SearchEngine value) { set(rowOf<Setting::searchEngine>(), std::move(value)); }
void AppSettings::setMenuBarItems(std::vector<MenuBarItem> value) {
    set(rowOf<Setting::menuBarItems>(), std::move(value));
}
void AppSettings::mutateMenuBarItems(const std::function<void(std::vector<MenuBarItem>&)>& mutation) {
    mutate(rowOf<Setting::menuBarItems>(), mutation);
}

std::vector<MenuBarSection> AppSettings::visibleMenuBarSections() const {
    std::vector<MenuBarSection> sections;
    for (const auto& item : values_.menuBarItems)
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
    static const std::vector<std::string> keys = [] {
        std::vector<std::pair<int, std::string_view>> placed{
            {settings::generationBackupPlace, settings::generationKey}};
        settings::forEachRow([&](const auto& row) {
            if (row.backupPlace != settings::notBackedUp) placed.emplace_back(row.backupPlace, row.key);
        });
        std::sort(placed.begin(), placed.end());
        std::vector<std::string> ordered;
        for (const auto& [place, key] : placed) ordered.emplace_back(key);
        return ordered;
    }();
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
    for (const auto setting : settings::reloadOrder) {
        settings::withRow(setting, [&](const auto& row) {
            // The unreadable entries come along whole, unannounced.
            if constexpr (isButtons<std::remove_cvref_t<decltype(row)>>)
                values_.*row.codec.list = fresh.values_.*row.codec.list;
            set(row, fresh.values_.*row.member);
        });
    }
}

}  // namespace pellory
