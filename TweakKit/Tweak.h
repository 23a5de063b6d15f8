#pragma once
// The tweak catalogue: settings of the desktop's own programs, each switched on by writing one or
// two keys and off by putting them back to their defaults; a tweak the desktop has no setting
// for says why, naming that desktop. GNOME's programs (and GTK's everywhere) keep theirs in
// GSettings, KDE Plasma's and Xfce's in their own stores. A tweak's id is stored in backups and
// never changes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/desktop/DesktopConfig.h"
#include "PlatformKit/desktop/RunningDesktop.h"

namespace pellory {

enum class TweakCategory { finder, desktop, screenshots, system };
enum class TweakGroup { finder, dock, windows, screenshots, privacy, sound, security };
// Every case, in declaration order (the display order).
const std::vector<TweakCategory>& allTweakCategories();
const std::vector<TweakGroup>& allTweakGroups();

std::string_view rawValue(TweakCategory category);
std::string_view rawValue(TweakGroup group);
// Only the exact raw value makes a case ("Finder" is not "finder").
std::optional<TweakCategory> tweakCategory(std::string_view raw);
std::optional<TweakGroup> tweakGroup(std::string_view raw);

std::string_view title(TweakCategory category);
std::string_view title(TweakGroup group);
const std::vector<TweakGroup>& groups(TweakCategory category);
// The first category whose groups hold the group.
TweakCategory category(TweakGroup group);

// A key of the desktop's own programs (GSettings) that plays a tweak's part; off puts it back
// to its default.
struct TweakSetting {
    std::string schema;
    std::string key;
    std::string onValue;  // GVariant text, as the key prints it: "false", "0.0", "'jpg'"

    friend bool operator==(const TweakSetting&, const TweakSetting&) = default;
};

// The programs that read a tweak's keys, and the desktops they run on. A key written where none of
// them runs changes nothing, so the tweak is unavailable there.
struct TweakReaders {
    // As a sentence names them after "Only": "GNOME's window manager".
    std::string programs;
    // None: every desktop (GTK's file dialogs run in any session).
    std::vector<platform::DesktopKind> desktops;
    // Also every X11 session, whatever its desktop (a program that needs GNOME only on Wayland).
    bool anyX11Session = false;

    friend bool operator==(const TweakReaders&, const TweakReaders&) = default;
};

// A key of KDE Plasma's or Xfce's own settings that plays a tweak's part on that desktop. Off
// removes the key where its program's own default is not the tweak, else writes the opposite.
struct TweakConfigSetting {
    platform::DesktopKind desktop = platform::DesktopKind::xfce;
    platform::DesktopConfigKey key;
    bool onValue = true;
    // What the program does while its store holds nothing for the key.
    bool absentValue = false;

    friend bool operator==(const TweakConfigSetting&, const TweakConfigSetting&) = default;
};

// What a tweak is on one desktop other than GNOME: why it is unavailable there (naming that
// desktop), and what it does there where that differs from the tweak's own detail.
struct TweakOnDesktop {
    platform::DesktopKind desktop = platform::DesktopKind::xfce;
    std::string reason;
    std::string detail;

    friend bool operator==(const TweakOnDesktop&, const TweakOnDesktop&) = default;
};

struct Tweak {
    std::string id;
    TweakGroup group = TweakGroup::finder;
    std::string title;
    std::string detail;
    // Written where installed, in order; none where the desktop keeps no such setting.
    std::vector<TweakSetting> settings;
    TweakReaders readers;
    // One line: why the switch is unavailable in GNOME. With settings, it applies when none of
    // them is installed on this machine.
    std::string unavailableReason;
    // KDE Plasma's and Xfce's own keys, each for its desktop.
    std::vector<TweakConfigSetting> configSettings;
    // Per desktop other than GNOME; a desktop without one says Pellory has no switch there.
    std::vector<TweakOnDesktop> desktops;

    friend bool operator==(const Tweak&, const Tweak&) = default;
};

namespace Tweaks {

// The 26 tweaks, groups contiguous in group order; built once.
const std::vector<Tweak>& all();
std::vector<Tweak> all(TweakGroup in);
std::vector<Tweak> all(TweakCategory in);
std::vector<TweakGroup> populatedGroups();
std::vector<TweakGroup> populatedGroups(TweakCategory in);
std::vector<TweakCategory> populatedCategories();
// Case-sensitive.
std::optional<Tweak> tweak(std::string_view id);
// The keys of KDE's or Xfce's settings the tweak writes on this desktop, in order.
std::vector<TweakConfigSetting> configSettings(const Tweak& tweak, platform::DesktopKind desktop);
// Why the tweak does nothing on this desktop, naming it (GNOME's own reason on GNOME).
std::string desktopReason(const Tweak& tweak, const platform::RunningDesktop& desktop);
// What the switch does on this desktop.
std::string detail(const Tweak& tweak, const platform::RunningDesktop& desktop);

}  // namespace Tweaks

}  // namespace pellory
