#include "TweakKit/Tweak.h"

#include <algorithm>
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

Tweak make(std::string id, TweakGroup group, std::string title, std::string detail, std::vector<TweakSetting> settings,
           std::string unavailableReason, TweakReaders readers = {}) {
    return Tweak{std::move(id),
                 group,
                 std::move(title),
                 std::move(detail),
                 std::move(settings),
                 std::move(readers),
                 std::move(unavailableReason)};
}

// Each tweak maps to the key of the desktop's own program that does the same thing, or to none
// with the reason; GNOME's programs read these keys and apply a change at once.
std::vector<Tweak> catalogue() {
    using G = TweakGroup;
    // GNOME Files reads the GTK 4 file chooser's keys; GTK 3's Open and Save dialogs the others.
    const std::string files = "org.gtk.gtk4.Settings.FileChooser";
    const std::string dialogs = "org.gtk.Settings.FileChooser";
    const std::string gtkMissing = "GNOME Files and GTK's file dialogs are not installed here.";
    // Ubuntu Dock is Dash to Dock under another name, with the same schema.
    const std::string dock = "org.gnome.shell.extensions.dash-to-dock";
    const std::string dockMissing = "Neither Ubuntu Dock nor Dash to Dock is installed here.";
    const std::string noDockSetting = "GNOME's dock has no setting for this.";
    const std::string noFilesSetting = "GNOME Files has no setting for this.";
    // GTK's programs read the file chooser's keys on any desktop; GNOME Shell alone runs mutter and
    // the dock; GNOME Screenshot asks GNOME Shell for the picture, and without it can only grab
    // an X server's screen.
    using platform::DesktopKind;
    const TweakReaders gtk{"GTK's programs", {}};
    const TweakReaders dockReaders{"GNOME's dock", {DesktopKind::gnome}};
    const TweakReaders mutter{"GNOME's window manager", {DesktopKind::gnome}};
    const TweakReaders screenshot{"GNOME Screenshot", {DesktopKind::gnome}, true};
    const TweakReaders gnome{"GNOME", {DesktopKind::gnome}};
    return {
        make("showHiddenFiles", G::finder, "Show hidden files",
             "Dotfiles and hidden folders appear in GNOME Files and in Open and Save dialogs.",
             {{files, "show-hidden", "true"}, {dialogs, "show-hidden", "true"}}, gtkMissing, gtk),
        make("showAllExtensions", G::finder, "Show all filename extensions",
             "Every file shows its extension, including the ones the file manager normally hides.", {},
             "GNOME Files always shows filename extensions."),
        make("showPathBar", G::finder, "Show the path bar",
             "The folder you are in, spelled out along the bottom of the window.", {},
             "GNOME Files always shows the folder's path at the top of the window."),
        make("showStatusBar", G::finder, "Show the status bar",
             "How many items are in the folder, and how much space is free.", {}, noFilesSetting),
        make("searchCurrentFolder", G::finder, "Search the current folder first",
             "Typing in a file manager window searches where you are, not the whole computer.", {},
             "GNOME Files always searches the folder you are in."),
        make("sortFoldersFirst", G::finder, "Keep folders above files",
             "Folders sort to the top of GNOME Files and of Open and Save dialogs rather than mixing in "
             "alphabetically.",
             {{files, "sort-directories-first", "true"}, {dialogs, "sort-directories-first", "true"}}, gtkMissing, gtk),
        make("noExtensionWarning", G::finder, "No warning when changing an extension",
             "Renaming .txt to .md stops asking whether you are sure.", {}, noFilesSetting),
        make("noDSStoreOnShares", G::finder, "No layout files on network and USB drives",
             "Stops the file manager leaving its hidden layout files on shared folders and memory sticks.", {},
             "GNOME Files keeps its folder layouts in your home folder, never on the drives."),
        make("instantDock", G::dock, "Instant hide and show",
             "Removes the pause and the animation when the dock slides away and back.",
             {{dock, "show-delay", "0.0"}, {dock, "animation-time", "0.0"}}, dockMissing, dockReaders),
        make("dimHiddenApps", G::dock, "Dim hidden apps",
             "Apps you hide show a faded icon, so you can tell they are running.", {}, noDockSetting),
        make("runningAppsOnly", G::dock, "Only running apps",
             "Hides everything you have pinned. The dock becomes a list of what is open.",
             {{dock, "show-favorites", "false"}}, dockMissing, dockReaders),
        make("noRecentApps", G::dock, "No recent applications",
             "Removes the section of recently used apps at the end of the dock.", {},
             "GNOME's dock has no section of recent applications."),
        make("fixedSpaceOrder", G::dock, "Keep workspaces in a fixed order",
             "Stops the desktop rearranging your workspaces by how recently you used them.", {},
             "GNOME keeps its workspaces in a fixed order already."),
        make("scaleMinimise", G::dock, "Scale when minimising",
             "Minimising a window scales it down rather than pouring it into the dock.", {},
             "GNOME has no setting for the minimise animation."),
        make("noTiledMargins", G::windows, "No gaps between tiled windows",
             "Tiled windows sit flush against each other and the screen edge.", {},
             "GNOME tiles windows without gaps already."),
        make("noClickToShowDesktop", G::windows, "Clicking the wallpaper does nothing",
             "Stops a click on the desktop sweeping every window out of the way.", {},
             "Clicking the wallpaper never moves windows on GNOME."),
        make("noEdgeDragTiling", G::windows, "No tiling by dragging to an edge",
             "Dragging a window to the side of the screen stops snapping it into a half.",
             {{"org.gnome.mutter", "edge-tiling", "false"}}, "GNOME's window manager is not installed here.", mutter),
        make("screenshotJPEG", G::screenshots, "Save screenshots as JPEG",
             "GNOME Screenshot saves smaller files than PNG, at the cost of sharp edges on text.",
             {{"org.gnome.gnome-screenshot", "default-file-type", "'jpg'"}}, "GNOME Screenshot is not installed here.",
             screenshot),
        make("noScreenshotShadow", G::screenshots, "No drop shadow around windows",
             "A window shot comes out cropped to the window, without the grey halo.", {},
             "GNOME adds no shadow to window screenshots."),
        make("noScreenshotThumbnail", G::screenshots, "No floating thumbnail",
             "The screenshot is written straight to disk instead of hovering in the corner first.", {},
             "GNOME saves screenshots at once, without a floating thumbnail."),
        make("noScreenshotDate", G::screenshots, "No date in the filename",
             "Files are named \u201cScreenshot\u201d and numbered, without the timestamp.", {},
             "GNOME has no setting for the screenshot filename."),
        make("hideNotificationsWhileSharing", G::privacy, "Hide notifications while screen sharing",
             "Banners stop appearing on screen, so a message does not arrive in front of a meeting.", {},
             "GNOME has no setting that hides banners only while the screen is shared."),
        make("noICloudByDefault", G::privacy, "Do not save online by default",
             "The Save dialog opens on your disk rather than an online drive.", {},
             "Save dialogs on Linux open on your own disk already."),
        make("noSiriSharingOrAds", G::privacy, "Opt out of usage statistics and problem reports",
             "Programs that follow GNOME's privacy settings stop sending usage statistics and reports of technical "
             "problems.",
             {{"org.gnome.desktop.privacy", "send-software-usage-stats", "false"},
              {"org.gnome.desktop.privacy", "report-technical-problems", "false"}},
             "GNOME's privacy settings are not installed here.", gnome),
        make("chargingChime", G::sound, "Chime when the power is connected",
             "The sound a phone makes when it starts charging, played when this computer is plugged in.", {},
             "GNOME has no sound for connecting the power."),
        make(
            "noQuarantinePrompt", G::security, "Skip the \u201cdownloaded from the internet\u201d warning",
            "Weakens the download check: the system stops asking before the first launch of anything you download, for "
            "every app rather than one. Leave this off unless you know why you want it.",
            {}, "Linux does not ask before the first launch of a download, so there is no warning to skip."),
    };
}

using platform::DesktopConfigKey;
using platform::DesktopConfigStore;
using platform::DesktopKind;

// Thunar's and xfwm4's properties in xfconf; KDE's file dialogs' keys in kdeglobals and KWin's in
// kwinrc. Each names the program's own default, which off goes back to.
TweakConfigSetting xfconf(std::string channel, std::string property, bool onValue, bool absentValue) {
    return {DesktopKind::xfce,
            {DesktopConfigStore::xfconf, std::move(channel), {}, std::move(property)},
            onValue,
            absentValue};
}
TweakConfigSetting kconfig(std::string file, std::string group, std::string key, bool onValue, bool absentValue) {
    return {DesktopKind::kde,
            {DesktopConfigStore::kconfig, std::move(file), std::move(group), std::move(key)},
            onValue,
            absentValue};
}

struct DesktopRow {
    std::string_view id;
    DesktopKind desktop;
    std::vector<TweakConfigSetting> settings;
    std::string reason;
    std::string detail;
};

// What each tweak is outside GNOME. A reason names only the desktop it is for; a desktop a tweak
// has no row for gets the general sentence (`desktopReason`).
std::vector<DesktopRow> desktopRows() {
    using D = DesktopKind;
    const std::string kfile = "KFileDialog Settings";
    std::vector<DesktopRow> rows{
        {"showHiddenFiles",
         D::xfce,
         {xfconf("thunar", "/last-show-hidden", true, false)},
         "",
         "Dotfiles and hidden folders appear in Thunar and in Open and Save dialogs."},
        {"showHiddenFiles",
         D::kde,
         {kconfig("kdeglobals", kfile, "Show hidden files", true, false)},
         "",
         "Dotfiles and hidden folders appear in KDE Plasma's Open and Save dialogs; Dolphin keeps this for each "
         "folder itself."},
        {"showHiddenFiles", D::openbox, {}, "GTK's file dialogs are not installed here.", ""},
        {"showHiddenFiles", D::sway, {}, "GTK's file dialogs are not installed here.", ""},
        {"sortFoldersFirst", D::openbox, {}, "GTK's file dialogs are not installed here.", ""},
        {"sortFoldersFirst", D::sway, {}, "GTK's file dialogs are not installed here.", ""},
        {"showAllExtensions", D::xfce, {}, "Thunar always shows filename extensions.", ""},
        {"showStatusBar",
         D::xfce,
         {xfconf("thunar", "/last-statusbar-visible", true, true)},
         "",
         "How many items are in the folder, and how much space is free, along the bottom of Thunar's windows."},
        {"sortFoldersFirst",
         D::xfce,
         {xfconf("thunar", "/misc-folders-first", true, true)},
         "",
         "Folders sort to the top of Thunar and of Open and Save dialogs rather than mixing in alphabetically."},
        {"sortFoldersFirst",
         D::kde,
         {kconfig("kdeglobals", kfile, "Sort directories first", true, true)},
         "",
         "Folders sort to the top of KDE Plasma's Open and Save dialogs rather than mixing in alphabetically."},
        {"noDSStoreOnShares",
         D::xfce,
         {},
         "Thunar keeps what it remembers of folders in your home folder, never on the drives.",
         ""},
        {"fixedSpaceOrder", D::xfce, {}, "Xfce keeps its workspaces in a fixed order already.", ""},
        {"fixedSpaceOrder", D::kde, {}, "KDE Plasma keeps its virtual desktops in a fixed order already.", ""},
        {"fixedSpaceOrder", D::openbox, {}, "Openbox keeps its desktops in a fixed order already.", ""},
        {"fixedSpaceOrder", D::sway, {}, "sway keeps its workspaces in the order of their names already.", ""},
        {"noClickToShowDesktop", D::xfce, {}, "Clicking the wallpaper never moves windows on Xfce.", ""},
        {"noClickToShowDesktop", D::kde, {}, "Clicking the wallpaper never moves windows on KDE Plasma.", ""},
        {"noClickToShowDesktop", D::openbox, {}, "Clicking the wallpaper never moves windows on Openbox.", ""},
        {"noClickToShowDesktop", D::sway, {}, "Clicking the wallpaper never moves windows on sway.", ""},
        {"noEdgeDragTiling", D::xfce, {xfconf("xfwm4", "/general/tile_on_move", false, true)}, "", ""},
        {"noEdgeDragTiling",
         D::kde,
         {kconfig("kwinrc", "Windows", "ElectricBorderMaximize", false, true),
          kconfig("kwinrc", "Windows", "ElectricBorderTiling", false, true)},
         "",
         ""},
        {"noEdgeDragTiling", D::openbox, {}, "Openbox never tiles a window dragged to an edge.", ""},
        {"noEdgeDragTiling",
         D::sway,
         {},
         "sway tiles every window itself; dragging one to an edge does not snap it.",
         ""},
    };
    // Nothing of these depends on the desktop.
    for (auto desktop : {D::xfce, D::kde, D::openbox, D::sway}) {
        rows.push_back({"noICloudByDefault", desktop, {}, "Save dialogs on Linux open on your own disk already.", ""});
        rows.push_back({"noQuarantinePrompt",
                        desktop,
                        {},
                        "Linux does not ask before the first launch of a download, so there is no warning to skip.",
                        ""});
    }
    return rows;
}

std::vector<Tweak> withDesktops(std::vector<Tweak> tweaks) {
    for (auto& row : desktopRows()) {
        auto found = std::find_if(tweaks.begin(), tweaks.end(), [&](const Tweak& each) { return each.id == row.id; });
        if (found == tweaks.end()) throw std::logic_error("a desktop row for no tweak");
        for (auto& setting : row.settings) found->configSettings.push_back(std::move(setting));
        found->desktops.push_back({row.desktop, std::move(row.reason), std::move(row.detail)});
    }
    return tweaks;
}

const TweakOnDesktop* onDesktop(const Tweak& tweak, DesktopKind desktop) {
    for (const auto& each : tweak.desktops)
        if (each.desktop == desktop) return &each;
    return nullptr;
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

std::string_view rawValue(TweakCategory category) { return rawOf(categoryRows, category); }
std::string_view rawValue(TweakGroup group) { return rawOf(groupRows, group); }
std::optional<TweakCategory> tweakCategory(std::string_view raw) { return fromRaw(categoryRows, raw); }
std::optional<TweakGroup> tweakGroup(std::string_view raw) { return fromRaw(groupRows, raw); }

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

namespace Tweaks {

const std::vector<Tweak>& all() {
    static const std::vector<Tweak> tweaks = withDesktops(catalogue());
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

std::vector<TweakConfigSetting> configSettings(const Tweak& tweak, platform::DesktopKind desktop) {
    std::vector<TweakConfigSetting> result;
    for (const auto& setting : tweak.configSettings)
        if (setting.desktop == desktop) result.push_back(setting);
    return result;
}

std::string desktopReason(const Tweak& tweak, const platform::RunningDesktop& desktop) {
    if (desktop.kind == DesktopKind::gnome) return tweak.unavailableReason;
    if (const auto* own = onDesktop(tweak, desktop.kind); own && !own->reason.empty()) return own->reason;
    if (desktop.name.empty()) return "This session names no desktop, so Pellory cannot tell which setting does this.";
    return "Pellory has no switch for this on " + desktop.name + ".";
}

std::string detail(const Tweak& tweak, const platform::RunningDesktop& desktop) {
    if (const auto* own = onDesktop(tweak, desktop.kind); own && !own->detail.empty()) return own->detail;
    return tweak.detail;
}

}  // namespace Tweaks

}  // namespace pellory
