#pragma once
// The desktop entries of the applications folders ("<id>.desktop" directly in each folder), read
// into one snapshot: what finds an application's entry by its identifier, by a window's WM_CLASS
// (StartupWMClass) or by the executable a process runs.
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
    bool noDisplay = false;
    bool isApplication = true;  // Type=Application, or no Type
    bool hidden = false;        // Hidden=true: the application counts as not installed
    // Categories name Settings, DesktopSettings or X-XFCE-SettingsDialog: a program's preferences
    // dialog, which often runs the program's own executable.
    bool isSettings = false;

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
    // The entry that runs `executable` (an absolute path, as /proc shows it): a program that is
    // that file, through PATH and symbolic links, wins over one that only has its file name.
    // The best standing wins; then search order, then identifier.
    std::optional<DesktopEntry> forExecutable(const std::filesystem::path& executable) const;

    const std::vector<DesktopEntry>& all() const { return entries_; }

private:
    std::vector<DesktopEntry> entries_;  // visible ones, in search order, then by identifier
    // Worked out once, as every running process is looked up: the entry (its index) for each
    // program's resolved path, and for each program's file name.
    std::map<std::string, std::size_t> byPath_;
    std::map<std::string, std::size_t> byName_;
};

// The [Desktop Entry] group of one file; nothing when the file cannot be read.
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& path);
// The [Desktop Entry] group of a file's text, without identifier or path.
DesktopEntry desktopEntryFrom(std::string_view text);

}  // namespace pellory::platform
