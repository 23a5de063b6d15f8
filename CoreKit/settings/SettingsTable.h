#pragma once
// The settings, one row each: key, value, how the value is read and written, its default and
// bounds, and its place in the backup. AppSettings reads, assigns, reloads, notifies and lists
// its backed-up keys from these rows alone.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/settings/MenuBarLayout.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/defaults/PropertyValue.h"

namespace pellory::settings {

using Setting = AppSettings::Setting;
using Values = AppSettings::Values;

inline std::string_view textOf(const platform::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline platform::Bytes bytesOf(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// Each kind of value has a codec: read() turns whatever the store holds into a value (the
// fallback when the key is absent or holds another kind), encode() gives the stored form, and
// fallback() the default.

// An enumeration stored as its case name; any other text reads as the fallback.
template <class Enum>
struct CaseName {
    Enum defaultValue;
    std::optional<Enum> (*named)(std::string_view);

    Enum fallback() const { return defaultValue; }
    Enum read(const platform::Defaults& store, std::string_view key) const {
        auto stored = store.string(key);
        if (!stored) return defaultValue;
        return named(*stored).value_or(defaultValue);
    }
    std::optional<platform::PropertyValue> encode(Enum value) const { return std::string(rawValue(value)); }
};

// Only a stored Boolean counts.
struct Boolean {
    bool defaultValue;

    bool fallback() const { return defaultValue; }
    bool read(const platform::Defaults& store, std::string_view key) const {
        return store.boolean(key).value_or(defaultValue);
    }
    std::optional<platform::PropertyValue> encode(bool value) const { return value; }
};

enum class OutOfBounds {
    clamp,   // reading and assignment hold the value within the bounds
    refuse,  // reading takes the default, assignment keeps the current value and logs why
};

// An integer, or a real without a fraction, as Defaults::integer takes them; Booleans and texts
// of digits do not count.
struct WholeNumber {
    std::int64_t defaultValue;
    std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
    OutOfBounds outOfBounds = OutOfBounds::clamp;
    std::string_view refusal = {};  // why a refused value is refused, for the log

    std::int64_t fallback() const { return defaultValue; }
    bool holds(std::int64_t value) const { return value >= minimum && value <= maximum; }
    std::int64_t read(const platform::Defaults& store, std::string_view key) const {
        const auto stored = store.integer(key).value_or(defaultValue);
        if (outOfBounds == OutOfBounds::clamp) return std::clamp(stored, minimum, maximum);
        return holds(stored) ? stored : defaultValue;
    }
    // The value an assignment stores, or none when it is refused.
    std::optional<std::int64_t> admit(std::int64_t value) const {
        if (outOfBounds == OutOfBounds::clamp) return std::clamp(value, minimum, maximum);
        if (!holds(value)) return std::nullopt;
        return value;
    }
    std::optional<platform::PropertyValue> encode(std::int64_t value) const { return value; }
};

// Integers read as reals too.
struct Real {
    double defaultValue;

    double fallback() const { return defaultValue; }
    double read(const platform::Defaults& store, std::string_view key) const {
        return store.real(key).value_or(defaultValue);
    }
    std::optional<platform::PropertyValue> encode(double value) const { return value; }
};

struct Text {
    std::string_view defaultValue;

    std::string fallback() const { return std::string(defaultValue); }
    std::string read(const platform::Defaults& store, std::string_view key) const {
        return store.string(key).value_or(fallback());
    }
    std::optional<platform::PropertyValue> encode(const std::string& value) const { return value; }
};

// Empty unless the stored list holds texts only.
struct TextList {
    std::vector<std::string> fallback() const { return {}; }
    std::vector<std::string> read(const platform::Defaults& store, std::string_view key) const {
        return store.stringArray(key).value_or(std::vector<std::string>{});
    }
    std::optional<platform::PropertyValue> encode(const std::vector<std::string>& value) const {
        return platform::PropertyArray(value.begin(), value.end());
    }
};

// Empty as a whole unless every stored value is a text.
struct TextMap {
    AppSettings::ModelMap fallback() const { return {}; }
    AppSettings::ModelMap read(const platform::Defaults& store, std::string_view key) const {
        AppSettings::ModelMap map;
        auto stored = store.dictionary(key);
        if (!stored) return map;
        for (const auto& [name, value] : *stored) {
            const auto* text = value.as<std::string>();
            if (text == nullptr) return {};
            map.emplace(name, *text);
        }
        return map;
    }
    std::optional<platform::PropertyValue> encode(const AppSettings::ModelMap& value) const {
        platform::PropertyDictionary map;
        for (const auto& [name, text] : value) map.emplace(name, text);
        return map;
    }
};

// A value with its own JSON form, stored as data.
template <class T>
struct JSON {
    T (*defaultValue)();

    T fallback() const { return defaultValue(); }
    T read(const platform::Defaults& store, std::string_view key) const {
        auto stored = store.data(key);
        if (!stored) return fallback();
        return T::decode(textOf(*stored)).value_or(fallback());
    }
    std::optional<platform::PropertyValue> encode(const T& value) const { return bytesOf(value.encoded()); }
};

// The menu layout, stored as data; every save is noted, also while reloading.
struct MenuLayout {
    std::vector<MenuBarItem> fallback() const { return MenuBarLayout::default_(); }
    std::vector<MenuBarItem> read(const platform::Defaults& store, std::string_view key) const {
        auto stored = store.data(key);
        if (!stored) return fallback();
        return MenuBarLayout::decode(textOf(*stored)).value_or(fallback());
    }
    std::optional<platform::PropertyValue> encode(const std::vector<MenuBarItem>& value) const {
        return bytesOf(MenuBarLayout::encode(value));
    }
    void noteSaved(const std::vector<MenuBarItem>& value, DiagnosticLog& diagnostics) const {
        diagnostics.note("menu", "layout saved — " + AppSettings::describe(value));
    }
};

// The selection-bar buttons: read by the button merge at construction, and saved together with
// the stored entries this build cannot read, which ride along unchanged.
struct Buttons {
    SelectionActionList Values::*list;

    std::vector<SelectionAction> fallback() const { return SelectionAction::defaults(); }
    std::optional<platform::PropertyValue> encode(Values& values, const std::vector<SelectionAction>& actions) const {
        values.*list = (values.*list).replacingActions(actions);
        auto encoded = (values.*list).encoded();
        if (!encoded) return std::nullopt;
        return bytesOf(*encoded);
    }
};

inline constexpr int notBackedUp = -1;

template <class T, class Codec>
struct Row {
    using Value = T;
    Setting setting;
    std::string_view key;
    T Values::*member;
    Codec codec;
    int backupPlace;  // the key's place in the backup's list, or notBackedUp
};

// In declaration order, which is the order of Setting.
inline constexpr auto table = std::tuple{
    Row{Setting::menuBarIconStyle, "menuBarIconStyle", &Values::menuBarIconStyle,
        CaseName{MenuBarIconStyle::gestures, &menuBarIconStyleNamed}, 0},
    Row{Setting::menuBarReadout, "menuBarReadout", &Values::menuBarReadout,
        CaseName{MenuBarReadout::off, &menuBarReadoutNamed}, 22},
    Row{Setting::isClipboardEnabled, "clipboardEnabled", &Values::isClipboardEnabled, Boolean{true}, 28},
    Row{Setting::clipboardMaximumItems, "clipboardMaximumItems", &Values::clipboardMaximumItems,
        WholeNumber{.defaultValue = 100, .minimum = 10, .maximum = 500}, 29},
    Row{Setting::clipboardClearOnQuit, "clipboardClearOnQuit", &Values::clipboardClearOnQuit, Boolean{false}, 30},
    Row{Setting::isNetworkMonitorEnabled, "networkMonitorEnabled", &Values::isNetworkMonitorEnabled, Boolean{false},
        23},
    Row{Setting::networkAlertMode, "networkAlertMode", &Values::networkAlertMode,
        CaseName{NetworkAlertMode::newAppsAndHosts, &networkAlertModeNamed}, 24},
    Row{Setting::networkSampleSeconds, "networkSampleSeconds", &Values::networkSampleSeconds,
        WholeNumber{.defaultValue = 3, .minimum = 1, .maximum = 60}, 25},
    Row{Setting::networkMutedApps, "networkMutedApps", &Values::networkMutedApps, TextList{}, 26},
    Row{Setting::networkLearningStartedAt, "networkLearningStartedAt", &Values::networkLearningStartedAt, Real{0}, 27},
    Row{Setting::appearance, "appearance", &Values::appearance, CaseName{AppAppearance::system, &appAppearanceNamed},
        1},
    Row{Setting::hasCompletedWelcome, "hasCompletedWelcome", &Values::hasCompletedWelcome, Boolean{false}, 2},
    Row{Setting::isWindowSnappingEnabled, "windowSnappingEnabled", &Values::isWindowSnappingEnabled, Boolean{true}, 4},
    Row{Setting::selectionMode, "selectionMode", &Values::selectionMode,
        CaseName{SelectionMode::off, &selectionModeNamed}, 5},
    Row{Setting::selectionActions, "selectionActions", &Values::selectionActions,
        Buttons{&Values::selectionActionStore}, 6},
    Row{Setting::showConfirmations, "showConfirmations", &Values::showConfirmations, Boolean{true}, 16},
    Row{Setting::copyOnSelect, "copyOnSelect", &Values::copyOnSelect, Boolean{false}, 9},
    Row{Setting::serveFolder, "serveFolder", &Values::serveFolder, Text{""}, 13},
    Row{Setting::servePort, "servePort", &Values::servePort,
        WholeNumber{.defaultValue = 8000,
                    .minimum = 1,
                    .maximum = 65535,
                    .outOfBounds = OutOfBounds::refuse,
                    .refusal = "not a port from 1 to 65535"},
        14},
    Row{Setting::serveOnNetwork, "serveOnNetwork", &Values::serveOnNetwork, Boolean{false}, 15},
    Row{Setting::notepadPresentation, "notepadPresentation", &Values::notepadPresentation,
        CaseName{NotepadPresentation::underMenuBar, &notepadPresentationNamed}, 10},
    Row{Setting::vaultLockSeconds, "vaultLockSeconds", &Values::vaultLockSeconds,
        WholeNumber{
            .defaultValue = 300, .minimum = 0, .outOfBounds = OutOfBounds::refuse, .refusal = "a negative delay"},
        11},
    Row{Setting::vaultClipboardSeconds, "vaultClipboardSeconds", &Values::vaultClipboardSeconds,
        WholeNumber{
            .defaultValue = 45, .minimum = 0, .outOfBounds = OutOfBounds::refuse, .refusal = "a negative delay"},
        12},
    Row{Setting::selectionAppearance, "selectionAppearance", &Values::selectionAppearance,
        JSON<SelectionAppearance>{[] { return SelectionAppearance::default_; }}, 8},
    Row{Setting::aiProvider, "aiProvider", &Values::aiProvider, Text{"anthropic"}, 17},
    Row{Setting::aiModels, "aiModelsByProvider", &Values::aiModels, TextMap{}, 18},
    Row{Setting::aiBaseURL, "aiBaseURL", &Values::aiBaseURL, Text{""}, 19},
    Row{Setting::translateInto, "translateInto", &Values::translateInto, Text{"English"}, 20},
    Row{Setting::searchEngine, "searchEngine", &Values::searchEngine, JSON<SearchEngine>{&SearchEngine::duckDuckGo},
        21},
    Row{Setting::menuBarItems, "menuBarItems", &Values::menuBarItems, MenuLayout{}, 3},
};

inline constexpr std::size_t rowCount = std::tuple_size_v<std::remove_cvref_t<decltype(table)>>;

// The one stored key without a setting: the generation of built-in buttons the stored list has
// been merged with. Only the construction touches it; the backup carries it.
inline constexpr std::string_view generationKey = "selectionActionsGeneration";
inline constexpr int generationBackupPlace = 7;

// reload() assigns in this order, so observers of several settings hear them in it.
inline constexpr std::array<Setting, rowCount> reloadOrder{
    Setting::menuBarIconStyle,
    Setting::menuBarReadout,
    Setting::isClipboardEnabled,
    Setting::clipboardMaximumItems,
    Setting::clipboardClearOnQuit,
    Setting::isNetworkMonitorEnabled,
    Setting::networkAlertMode,
    Setting::networkSampleSeconds,
    Setting::networkMutedApps,
    Setting::networkLearningStartedAt,
    Setting::appearance,
    Setting::hasCompletedWelcome,
    Setting::isWindowSnappingEnabled,
    Setting::selectionMode,
    Setting::selectionActions,
    Setting::selectionAppearance,
    Setting::copyOnSelect,
    Setting::notepadPresentation,
    Setting::vaultLockSeconds,
    Setting::vaultClipboardSeconds,
    Setting::serveFolder,
    Setting::servePort,
    Setting::serveOnNetwork,
    Setting::showConfirmations,
    Setting::aiProvider,
    Setting::aiModels,
    Setting::aiBaseURL,
    Setting::translateInto,
    Setting::searchEngine,
    Setting::menuBarItems,
};

// Calls f with every row, in declaration order.
template <class F>
constexpr void forEachRow(F&& f) {
    std::apply([&](const auto&... rows) { (f(rows), ...); }, table);
}

// Calls f with the row of one setting.
template <class F>
constexpr void withRow(Setting setting, F&& f) {
    forEachRow([&](const auto& row) {
        if (row.setting == setting) f(row);
    });
}

template <Setting setting>
constexpr const auto& rowOf() {
    return std::get<static_cast<std::size_t>(setting)>(table);
}

namespace detail {

constexpr bool rowsFollowDeclarationOrder() {
    std::size_t index = 0;
    bool ordered = true;
    forEachRow([&](const auto& row) { ordered = ordered && static_cast<std::size_t>(row.setting) == index++; });
    return ordered && index == static_cast<std::size_t>(Setting::menuBarItems) + 1;
}

// The first `count` places are 0 to count - 1 in some order.
constexpr bool isPermutation(std::array<int, rowCount + 1> places, std::size_t count) {
    std::sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        if (places[i] != static_cast<int>(i)) return false;
    return true;
}

constexpr bool backupPlacesAreDistinct() {
    std::array<int, rowCount + 1> places{};
    std::size_t count = 0;
    forEachRow([&](const auto& row) {
        if (row.backupPlace != notBackedUp) places[count++] = row.backupPlace;
    });
    places[count++] = generationBackupPlace;
    return isPermutation(places, count);
}

constexpr bool reloadOrderNamesEveryRowOnce() {
    std::array<int, rowCount + 1> places{};
    for (std::size_t i = 0; i < rowCount; ++i) places[i] = static_cast<int>(reloadOrder[i]);
    return isPermutation(places, rowCount);
}

}  // namespace detail

static_assert(detail::rowsFollowDeclarationOrder(), "one row per setting, in the order of Setting");
static_assert(detail::backupPlacesAreDistinct(), "every backed-up key has a place of its own");
static_assert(detail::reloadOrderNamesEveryRowOnce(), "reload assigns every setting once");

}  // namespace pellory::settings
