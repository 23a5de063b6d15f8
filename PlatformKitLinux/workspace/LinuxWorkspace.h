#pragma once
// The workspace on a Linux desktop. An application's bundle identifier is the name of its
// desktop entry ("<id>.desktop" under $XDG_DATA_HOME/applications and each
// $XDG_DATA_DIRS/applications). URLs open with xdg-open, files are shown through the file
// manager's D-Bus interface (org.freedesktop.FileManager1), applications start with
// `gio launch`; no shell is involved. A process's application is the Flatpak or Snap it runs in
// (its control group names the application, whose id is its desktop entry's), else the desktop
// entry it was launched from (GIO_LAUNCHED_DESKTOP_FILE with a matching
// GIO_LAUNCHED_DESKTOP_FILE_PID), else the entry its window's class names (StartupWMClass, then
// the entry's id), else the entry that runs its executable (with the arguments it was given:
// "foot --server" and "foot" are two entries on one file); a settings dialog's entry
// (Categories=Settings…) or one kept out of menus (NoDisplay) only where no other is found. On
// Wayland the entry the compositor's app id names comes before all of these.
// The frontmost application and the window list need the window system (on X11,
// x11::X11Workspace wraps this backend and gives them, with activation and quitting through the
// programs' windows).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKit/workspace/Workspace.h"
#include "PlatformKitLinux/workspace/DesktopEntries.h"

namespace pellory::platform {

// What a window says of its program (WM_CLASS).
struct WindowClass {
    std::string instance;
    std::string className;

    friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

class LinuxWorkspace final : public Workspace {
public:
    using ProcessRunner = std::function<std::expected<ProcessResult, ProcessError>(const ProcessRequest&)>;
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;
    // Runs helper programs off the calling thread: an opener may keep running, and keep its
    // output open, long after it handed the URL on.
    using Dispatcher = std::function<void(std::function<void()>)>;

    explicit LinuxWorkspace(std::filesystem::path procRoot = "/proc", Environment environment = processEnvironment,
                            ProcessRunner run = runProcess, Dispatcher dispatch = background);

    static std::optional<std::string> processEnvironment(const std::string& name);
    static void background(std::function<void()> task);

    // Letters, digits, '.', '_' and '-', not starting with '.' or '-': a file name, never a path.
    static bool isValidBundleIdentifier(const std::string& bundleIdentifier);
    // The desktop-entry id of the sandboxed application a process's control group (the text of
    // /proc/<pid>/cgroup) names: "app-flatpak-<id>-<n>.scope" for a Flatpak,
    // "snap.<snap>.<app>…" for a Snap ("<snap>_<app>"); nothing for any other process.
    static std::optional<std::string> packagedApplication(std::string_view cgroup);
    // The parent process in the text of /proc/<pid>/stat ("pid (name) state ppid …").
    static std::optional<ProcessID> parentProcess(std::string_view stat);
    // The desktop entry of the identifier, first match in search order; hidden entries count
    // as absent.
    std::optional<std::filesystem::path> desktopEntry(const std::string& bundleIdentifier) const;

    // The application process `pid` belongs to, named after its desktop entry (found as above,
    // `windowClass` being one of its windows' WM_CLASS and `applicationId` the compositor's app
    // id for it); without an entry, after the process (its command name) with no bundle
    // identifier. Nothing when no such process runs. Any thread.
    std::optional<RunningApplication> application(ProcessID pid,
                                                  const std::optional<WindowClass>& windowClass = std::nullopt,
                                                  const std::optional<std::string>& applicationId = std::nullopt) const;
    // The process's application while it runs `executable`, else the entry that runs that file;
    // never one whose entry runs in a terminal (Terminal=true: python, vim), which names the
    // program the terminal shows, not an application of its own.
    std::optional<RunningApplication> programApplication(ProcessID pid,
                                                         const std::filesystem::path& executable) override;

    std::optional<RunningApplication> frontmostApplication() override;
    // The processes launched from an entry, and those running an entry's executable whose parent
    // does not run the same one (a program's own helpers are not applications of their own).
    std::vector<RunningApplication> runningApplications() override;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
    bool activate(ProcessID pid) override;
    std::optional<URL> urlForApplication(const std::string& bundleIdentifier) override;
    // The entries shown in menus (not NoDisplay), sorted by their name in the user's locale.
    std::vector<InstalledApplication> installedApplications() override;
    std::optional<InstalledApplication> installedApplication(const std::string& bundleIdentifier) override;
    // The completion runs on the dispatcher's thread; the process identifier of the launched
    // application is unknown (0).
    void launchApplication(const std::string& bundleIdentifier, bool activates, LaunchCompletion completion) override;
    // True once the URL is handed to xdg-open; a failure later is logged. False at once for a
    // file URL with nothing at its path.
    bool open(const URL& url) override;
    // As xdg-open would find it: `xdg-mime query default x-scheme-handler/<scheme>`, when that
    // names an installed entry. Runs on the calling thread.
    std::optional<std::string> applicationToOpen(const URL& url) override;
    // Asks the file manager to show the items selected, or opens the first item's folder when
    // no file manager answers; true once handed on.
    bool activateFileViewerSelecting(const std::vector<std::filesystem::path>& paths) override;
    // Asks the file manager to open the folder, or hands the folder to the opener when no file
    // manager answers; false at once when the path is not a folder.
    bool showFolder(const std::filesystem::path& folder) override;
    // False: without a window system no polite request can be made (x11::X11Workspace makes it).
    bool terminate(ProcessID pid) override;
    // The Wayland compositor, as the peer of the session's connection; nothing without one.
    std::optional<ProcessID> windowManagerProcess() override;
    ProcessID ownProcessIdentifier() override;
    bool isRunning(ProcessID pid) override;
    std::vector<WindowInfo> onScreenWindows() override;

private:
    struct EntryCache;
    struct ProcessFacts;

    std::vector<std::filesystem::path> applicationFolders() const;
    std::shared_ptr<const DesktopEntries> entries() const;
    std::string locale() const;
    std::vector<std::filesystem::path> searchPath() const;
    std::optional<ProcessFacts> readProcess(const std::string& pid) const;
    RunningApplication describePackaged(const ProcessFacts& process) const;
    RunningApplication describe(const ProcessFacts& process, const std::optional<DesktopEntry>& entry,
                                const std::string& bundleIdentifier) const;
    RunningApplication describeChosen(const ProcessFacts& process, const DesktopEntries& known,
                                      const std::optional<WindowClass>& windowClass,
                                      const std::optional<std::string>& applicationId) const;

    std::filesystem::path procRoot_;
    Environment environment_;
    ProcessRunner run_;
    Dispatcher dispatch_;
    std::shared_ptr<EntryCache> entryCache_;
};

}  // namespace pellory::platform
