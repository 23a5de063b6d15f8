#pragma once
// The desktop entries of the applications folders ("<id>.desktop" directly in each folder), read
// into one snapshot: what finds an application's entry by its identifier, by a window's WM_CLASS
// (StartupWMClass), by a compositor's app id, or by the executable a process runs and its arguments.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::platform {

struct DesktopEntry {
    std::string identifier;  // the file name without ".desktop"
    std::filesystem::path path;
    // "Name" under "", "Name[de_DE]" under "de_DE".
    std::map<std::string, std::string> names;
    std::optional<std::string> startupWMClass;
    std::string icon;  // Icon: a theme icon's name or an image's path
    // The programs the entry runs: TryExec, and Exec's program (after any "env VAR=value").
    std::vector<std::string> programs;
    // Exec's words after its program, field codes (%U, %f, …) left out: what tells apart entries
    // that run one executable ("foot" and "foot --server").
    std::vector<std::string> arguments;
    bool noDisplay = false;
    bool terminal = false;      // Terminal=true: a program run inside a terminal
    bool isApplication = true;  // Type=Application, or no Type
    bool hidden = false;        // Hidden=true: the application counts as not installed
    // Categories name Settings, DesktopSettings or X-XFCE-SettingsDialog: a program's preferences
    // dialog, which often runs the program's own executable.
    bool isSettings = false;
    // Categories name TerminalEmulator: its Ctrl+C interrupts the program it runs.
    bool isTerminalEmulator = false;

    // How much the entry stands for its program when several name it: a shown entry first, then
    // a settings dialog's, then one kept out of menus (lower is better).
    int standing() const { return noDisplay ? 2 : isSettings ? 1 : 0; }

    // The name for a locale written as POSIX spells it ("de_DE.UTF-8@euro"), matched as the
    // desktop entry format says: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang, then
    // the plain Name. Nothing when the entry has no name at all.
    std::optional<std::string> localizedName(const std::string& locale) const;

    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

class DesktopEntries {
public:
    // `folders` in search order: an entry hides those of the same identifier in later folders,
    // and a hidden entry ("Hidden=true") hides the application. Programs without a slash are
    // looked up along `searchPath` (PATH).
    static DesktopEntries read(const std::vector<std::filesystem::path>& folders,
                               const std::vector<std::filesystem::path>& searchPath);

    std::optional<DesktopEntry> entry(const std::string& identifier) const;
    // The entry a window's WM_CLASS names: the one whose StartupWMClass is its class or instance
    // name, else whose identifier is either (ignoring case), else whose identifier's last
    // dot-separated part is ("mousepad" for org.xfce.mousepad), else that runs a program of that
    // file name. At each step the best standing wins, then search order, then identifier.
    std::optional<DesktopEntry> forWindowClass(const std::string& instanceName, const std::string& className) const;
    // The entry a compositor's app id names (sway's app_id, KWin's desktopFileName, GNOME's app
    // id, with or without ".desktop"): the entry of that identifier, else the one whose
    // StartupWMClass is the app id, else whose identifier is it ignoring case, else whose
    // identifier's last part is. Never a program of that name: an app id no entry claims says
    // nothing of the executable, which is looked up on its own.
    std::optional<DesktopEntry> forApplicationId(std::string_view applicationId) const;
    // The entry that runs `executable` (an absolute path, as /proc shows it): a program that is
    // that file, through PATH and symbolic links, wins over one that only has its file name.
    // The best standing wins; then, where the process's `arguments` are known, an entry whose
    // own arguments it was given all of (the most of them first) over one it was not; then search
    // order, then identifier. Without them, one with fewer arguments of its own comes before
    // search order: the entry that runs the file plainly names it.
    std::optional<DesktopEntry> forExecutable(const std::filesystem::path& executable,
                                              const std::optional<std::vector<std::string>>& arguments = {}) const;

    const std::vector<DesktopEntry>& all() const { return entries_; }

private:
    std::vector<DesktopEntry> entries_;  // visible ones, in search order, then by identifier
    // Worked out once, as every running process is looked up: the entry (its index) for each
    // program's resolved path, and for each program's file name.
    std::map<std::string, std::vector<std::size_t>> byPath_;
    std::map<std::string, std::vector<std::size_t>> byName_;

    std::optional<DesktopEntry> forWindowName(const std::string& instanceName, const std::string& className,
                                              std::size_t steps) const;
};

// The [Desktop Entry] group of one file; nothing when the file cannot be read.
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& path);
// The [Desktop Entry] group of a file's text, without identifier or path.
DesktopEntry desktopEntryFrom(std::string_view text);

}  // namespace pellory::platform
