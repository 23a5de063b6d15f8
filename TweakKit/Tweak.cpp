#include "TweakKit/Tweak.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace pellory {

namespace {

template <class T>
struct Row {
    T value;
    std::string_view raw;
};

constexpr Row<TweakCategory> categoryRows[] = {{TweakCategory::finder, "finder"},
                                               {TweakCategory::desktop, "desktop"},
                                               {TweakCategory::screenshots, "screenshots"},
                                               {TweakCategory::system, "system"}};
constexpr Row<TweakGroup> groupRows[] = {{TweakGroup::finder, "finder"},    {TweakGroup::dock, "dock"},
                                         {TweakGroup::windows, "windows"},  {TweakGroup::screenshots, "screenshots"},
                                         {TweakGroup::privacy, "privacy"},  {TweakGroup::sound, "sound"},
                                         {TweakGroup::security, "security"}};
constexpr Row<RestartTarget> targetRows[] = {{RestartTarget::finder, "finder"},
                                             {RestartTarget::dock, "dock"},
                                             {RestartTarget::windowManager, "windowManager"},
                                             {RestartTarget::notificationCentre, "notificationCentre"},
                                             {RestartTarget::systemUIServer, "systemUIServer"},
                                             {RestartTarget::powerChime, "powerChime"}};

template <class T, std::size_t N>
std::string_view rawOf(const Row<T> (&rows)[N], T value) {
    for (const auto& row : rows)
        if (row.value == value) return row.raw;
    throw std::logic_error("a case without a raw value");
}

template <class T, std::size_t N>
std::optional<T> fromRaw(const Row<T> (&rows)[N], std::string_view raw) {
    for (const auto& row : rows)
        if (row.raw == raw) return row.value;
    return std::nullopt;
}

template <class T, std::size_t N>
std::vector<T> casesOf(const Row<T> (&rows)[N]) {
    std::vector<T> result;
    for (const auto& row : rows) result.push_back(row.value);
    return result;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A number's Boolean, integer and real readings, as the property list gives them.
std::optional<double> realOf(const platform::PropertyValue& value) {
    if (const auto* b = value.as<bool>()) return *b ? 1.0 : 0.0;
    if (const auto* i = value.as<std::int64_t>()) return static_cast<double>(*i);
    if (const auto* d = value.as<double>()) return *d;
    return std::nullopt;
}

std::optional<std::int64_t> integerOf(const platform::PropertyValue& value) {
    if (const auto* b = value.as<bool>()) return *b ? 1 : 0;
    if (const auto* i = value.as<std::int64_t>()) return *i;
    if (const auto* d = value.as<double>()) {
        if (!std::isfinite(*d)) return std::nullopt;
        const double truncated = std::trunc(*d);
        if (truncated < -9.2233720368547758e18 || truncated >= 9.2233720368547758e18) return std::nullopt;
        return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return result;
}

std::optional<double> parseReal(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    double result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return result;
}

Tweak make(std::string id, TweakGroup group, std::string title, std::string detail, std::vector<TweakSetting> settings,
           std::optional<RestartTarget> restart) {
    return Tweak{std::move(id), group, std::move(title), std::move(detail), std::move(settings), restart};
}

std::vector<Tweak> catalogue() {
    using G = TweakGroup;
    using R = RestartTarget;
    const auto on = TweakValue::boolean(true);
    const auto off = TweakValue::boolean(false);
    const std::string finder = "com.apple.finder";
    const std::string global = "NSGlobalDomain";
    const std::string dock = "com.apple.dock";
    const std::string windows = "com.apple.WindowManager";
    const std::string capture = "com.apple.screencapture";
    return {
        make("showHiddenFiles", G::finder, "Show hidden files",
             "Dotfiles and system folders appear in every file manager window.", {{finder, "AppleShowAllFiles", on}},
             R::finder),
        make("showAllExtensions", G::finder, "Show all filename extensions",
             "Every file shows its extension, including the ones the file manager normally hides.",
             {{global, "AppleShowAllExtensions", on}}, R::finder),
        make("showPathBar", G::finder, "Show the path bar",
             "The folder you are in, spelled out along the bottom of the window.", {{finder, "ShowPathbar", on}},
             R::finder),
        make("showStatusBar", G::finder, "Show the status bar",
             "How many items are in the folder, and how much space is free.", {{finder, "ShowStatusBar", on}},
             R::finder),
        make("searchCurrentFolder", G::finder, "Search the current folder first",
             "Typing in a file manager window searches where you are, not the whole computer.",
             {{finder, "FXDefaultSearchScope", TweakValue::string("SCcf")}}, R::finder),
        make("sortFoldersFirst", G::finder, "Keep folders above files",
             "Folders sort to the top of every window rather than mixing in alphabetically.",
             {{finder, "_FXSortFoldersFirst", on}}, R::finder),
        make("noExtensionWarning", G::finder, "No warning when changing an extension",
             "Renaming .txt to .md stops asking whether you are sure.",
             {{finder, "FXEnableExtensionChangeWarning", off}}, R::finder),
        make("noDSStoreOnShares", G::finder, "No .DS_Store on network and USB drives",
             "Stops the file manager leaving its hidden layout files on shared folders and memory sticks.",
             {{"com.apple.desktopservices", "DSDontWriteNetworkStores", on},
              {"com.apple.desktopservices", "DSDontWriteUSBStores", on}},
             std::nullopt),
        make("instantDock", G::dock, "Instant hide and show",
             "Removes the pause and the animation when the Dock slides away and back.",
             {{dock, "autohide-delay", TweakValue::real(0.0)}, {dock, "autohide-time-modifier", TweakValue::real(0.0)}},
             R::dock),
        make("dimHiddenApps", G::dock, "Dim hidden apps",
             "Apps you hide show a faded icon, so you can tell they are running.", {{dock, "showhidden", on}}, R::dock),
        make("runningAppsOnly", G::dock, "Only running apps",
             "Hides everything you have pinned. The Dock becomes a list of what is open.", {{dock, "static-only", on}},
             R::dock),
        make("noRecentApps", G::dock, "No recent applications",
             "Removes the section of recently used apps at the end of the Dock.", {{dock, "show-recents", off}},
             R::dock),
        make("fixedSpaceOrder", G::dock, "Keep Spaces in a fixed order",
             "Stops Mission Control rearranging your desktops by how recently you used them.",
             {{dock, "mru-spaces", off}}, R::dock),
        make("scaleMinimise", G::dock, "Scale instead of genie",
             "Minimising a window scales it down rather than pouring it into the Dock.",
             {{dock, "mineffect", TweakValue::string("scale")}}, R::dock),
        make("noTiledMargins", G::windows, "No gaps between tiled windows",
             "Tiled windows sit flush against each other and the screen edge.",
             {{windows, "EnableTiledWindowMargins", off}}, R::windowManager),
        make("noClickToShowDesktop", G::windows, "Clicking the wallpaper does nothing",
             "Stops a click on the desktop sweeping every window out of the way.",
             {{windows, "EnableStandardClickToShowDesktop", off}}, R::windowManager),
        make("noEdgeDragTiling", G::windows, "No tiling by dragging to an edge",
             "Dragging a window to the side of the screen stops snapping it into a half.",
             {{windows, "EnableTilingByEdgeDrag", off}}, R::windowManager),
        make("screenshotJPEG", G::screenshots, "Save screenshots as JPEG",
             "Smaller files than PNG, at the cost of sharp edges on text.",
             {{capture, "type", TweakValue::string("jpg")}}, R::systemUIServer),
        make("noScreenshotShadow", G::screenshots, "No drop shadow around windows",
             "A window shot comes out cropped to the window, without the grey halo.", {{capture, "disable-shadow", on}},
             R::systemUIServer),
        make("noScreenshotThumbnail", G::screenshots, "No floating thumbnail",
             "The screenshot is written straight to disk instead of hovering in the corner first.",
             {{capture, "show-thumbnail", off}}, R::systemUIServer),
        make("noScreenshotDate", G::screenshots, "No date in the filename",
             "Files are named \u201cScreenshot\u201d and numbered, without the timestamp.",
             {{capture, "include-date", off}}, R::systemUIServer),
        make("hideNotificationsWhileSharing", G::privacy, "Hide notifications while screen sharing",
             "Banners stop appearing on screen, so a message does not arrive in front of a meeting.",
             {{"com.apple.notificationcenterui", "dndDisplayNotifications", off}}, R::notificationCentre),
        make("noICloudByDefault", G::privacy, "Do not save to iCloud by default",
             "The Save dialog opens on your disk rather than iCloud Drive.",
             {{global, "NSDocumentSaveNewDocumentsToCloud", off}}, std::nullopt),
        make("noSiriSharingOrAds", G::privacy, "Opt out of Siri sharing and personalised ads",
             "Siri recordings are not shared for review, and the App Store and News stop tailoring ads.",
             {{"com.apple.assistant.support", "Siri Data Sharing Opt-In Status", TweakValue::integer(2)},
              {"com.apple.AdLib", "allowApplePersonalizedAdvertising", off}},
             std::nullopt),
        make("chargingChime", G::sound, "Chime when the power is connected",
             "The sound an iPhone makes when it starts charging, on every computer rather than only the ones that "
             "ship with it.",
             {{"com.apple.PowerChime", "ChimeOnAllHardware", on}}, R::powerChime),
        make("noQuarantinePrompt", G::security, "Skip the \u201cdownloaded from the internet\u201d warning",
             "Weakens Gatekeeper: the system stops asking before the first launch of anything you download, for "
             "every app rather than one. Leave this off unless you know why you want it.",
             {{"com.apple.LaunchServices", "LSQuarantine", off}}, std::nullopt),
    };
}

}  // namespace

const std::vector<TweakCategory>& allTweakCategories() {
    static const auto cases = casesOf(categoryRows);
    return cases;
}
const std::vector<TweakGroup>& allTweakGroups() {
    static const auto cases = casesOf(groupRows);
    return cases;
}
const std::vector<RestartTarget>& allRestartTargets() {
    static const auto cases = casesOf(targetRows);
    return cases;
}

std::string_view rawValue(TweakCategory category) { return rawOf(categoryRows, category); }
std::string_view rawValue(TweakGroup group) { return rawOf(groupRows, group); }
std::string_view rawValue(RestartTarget target) { return rawOf(targetRows, target); }
std::optional<TweakCategory> tweakCategory(std::string_view raw) { return fromRaw(categoryRows, raw); }
std::optional<TweakGroup> tweakGroup(std::string_view raw) { return fromRaw(groupRows, raw); }
std::optional<RestartTarget> restartTarget(std::string_view raw) { return fromRaw(targetRows, raw); }

std::string_view title(TweakCategory category) {
    switch (category) {
    case TweakCategory::finder: return "File Manager";
    case TweakCategory::desktop: return "Desktop";
    case TweakCategory::screenshots: return "Screenshots";
    case TweakCategory::system: return "System";
    }
    return {};
}

std::string_view title(TweakGroup group) {
    switch (group) {
    case TweakGroup::finder: return "File Manager";
    case TweakGroup::dock: return "Dock";
    case TweakGroup::windows: return "Windows";
    case TweakGroup::screenshots: return "Screenshots";
    case TweakGroup::privacy: return "Privacy";
    case TweakGroup::sound: return "Sound";
    case TweakGroup::security: return "Security";
    }
    return {};
}

const std::vector<TweakGroup>& groups(TweakCategory category) {
    static const std::vector<TweakGroup> finder{TweakGroup::finder};
    static const std::vector<TweakGroup> desktop{TweakGroup::dock, TweakGroup::windows};
    static const std::vector<TweakGroup> screenshots{TweakGroup::screenshots};
    static const std::vector<TweakGroup> system{TweakGroup::privacy, TweakGroup::sound, TweakGroup::security};
    switch (category) {
    case TweakCategory::finder: return finder;
    case TweakCategory::desktop: return desktop;
    case TweakCategory::screenshots: return screenshots;
    case TweakCategory::system: return system;
    }
    return finder;
}

TweakCategory category(TweakGroup group) {
    for (auto candidate : allTweakCategories()) {
        const auto& members = groups(candidate);
        if (std::find(members.begin(), members.end(), group) != members.end()) return candidate;
    }
    throw std::logic_error("a group in no category");
}

const RestartTargetInfo& info(RestartTarget target) {
    static const RestartTargetInfo rows[] = {
        {"the file manager", "com.apple.finder", "/System/Library/CoreServices/Finder.app", false},
        {"the Dock", "com.apple.dock", "/System/Library/CoreServices/Dock.app", true},
        {"the window manager", "com.apple.WindowManager", "/System/Library/CoreServices/WindowManager.app", true},
        {"Notification Centre", "com.apple.notificationcenterui", "/System/Library/CoreServices/NotificationCenter.app",
         true},
        {"the menu bar", "com.apple.systemuiserver", "/System/Library/CoreServices/SystemUIServer.app", true},
        {"the charging chime", "com.apple.PowerChime", "/System/Library/CoreServices/PowerChime.app", false},
    };
    return rows[static_cast<std::size_t>(target)];
}

bool TweakValue::matches(const std::optional<platform::PropertyValue>& stored) const {
    if (!stored) return false;
    const auto* text = stored->as<std::string>();
    if (const auto* wanted = std::get_if<bool>(&value)) {
        if (const auto number = realOf(*stored)) return (*number != 0) == *wanted;
        if (!text) return false;
        const auto word = lowered(*text);
        if (word == "1" || word == "true" || word == "yes") return *wanted;
        if (word == "0" || word == "false" || word == "no") return !*wanted;
        return false;
    }
    if (const auto* wanted = std::get_if<std::int64_t>(&value)) {
        if (stored->as<bool>() || stored->as<std::int64_t>() || stored->as<double>()) {
            const auto number = integerOf(*stored);
            return number && *number == *wanted;
        }
        if (!text) return false;
        const auto parsed = parseInteger(*text);
        return parsed && *parsed == *wanted;
    }
    if (const auto* wanted = std::get_if<double>(&value)) {
        auto number = realOf(*stored);
        if (!number && text) number = parseReal(*text);
        return number && std::fabs(*number - *wanted) < 0.0001;
    }
    const auto& wanted = std::get<std::string>(value);
    return text && *text == wanted;
}

platform::PropertyValue TweakValue::propertyValue() const {
    return std::visit([](const auto& v) { return platform::PropertyValue(v); }, value);
}

namespace Tweaks {

const std::vector<Tweak>& all() {
    static const std::vector<Tweak> tweaks = catalogue();
    return tweaks;
}

std::vector<Tweak> all(TweakGroup in) {
    std::vector<Tweak> result;
    for (const auto& tweak : all())
        if (tweak.group == in) result.push_back(tweak);
    return result;
}

std::vector<Tweak> all(TweakCategory in) {
    std::vector<Tweak> result;
    for (auto group : groups(in))
        for (auto& tweak : all(group)) result.push_back(std::move(tweak));
    return result;
}

std::vector<TweakGroup> populatedGroups() {
    std::vector<TweakGroup> result;
    for (auto group : allTweakGroups())
        if (!all(group).empty()) result.push_back(group);
    return result;
}

std::vector<TweakGroup> populatedGroups(TweakCategory in) {
    std::vector<TweakGroup> result;
    for (auto group : groups(in))
        if (!all(group).empty()) result.push_back(group);
    return result;
}

std::vector<TweakCategory> populatedCategories() {
    std::vector<TweakCategory> result;
    for (auto candidate : allTweakCategories())
        if (!populatedGroups(candidate).empty()) result.push_back(candidate);
    return result;
}

std::optional<Tweak> tweak(std::string_view id) {
    for (const auto& candidate : all())
        if (candidate.id == id) return candidate;
    return std::nullopt;
}

}  // namespace Tweaks

}  // namespace pellory
