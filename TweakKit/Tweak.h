#pragma once
// The tweak catalogue: settings of the desktop's own programs, each switched on by writing one or
// two keys and off by putting them back to their defaults; a tweak the desktop has no setting
// for says why. A tweak's id is stored in backups and never changes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct Tweak {
    std::string id;
    TweakGroup group = TweakGroup::finder;
    std::string title;
    std::string detail;
    // Written where installed, in order; none where the desktop keeps no such setting.
    std::vector<TweakSetting> settings;
    TweakReaders readers;
    // One line: why the switch is unavailable here. With settings, it applies when none of them
    // is installed on this machine.
    std::string unavailableReason;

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

}  // namespace Tweaks

}  // namespace pellory
