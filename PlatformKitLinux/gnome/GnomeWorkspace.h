#pragma once
// The workspace of a GNOME session. The frontmost application and the clipboard's source are
// known from the shell extension's signals (the focused window's program, and the program whose
// window had the focus when the clipboard last changed hands), never asked for each time;
// activating, the polite quit (each of the program's windows asked to close, as its close button
// does), the windows on screen and the adjacent desktop are one call each. The rest is the Linux
// workspace's (desktop entries, launching, opening, processes).
#include <memory>

#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform {
class LinuxWorkspace;
}

namespace pellory::platform::gnome {

class ShellExtension;
struct ShellWindow;

// The application of a window's program: the process's, named after the desktop file the shell
// matched its window to where that is installed; nothing without a process.
std::optional<RunningApplication> applicationOf(LinuxWorkspace& workspace, ProcessID pid, const std::string& appId);

class GnomeWorkspace final : public Workspace {
public:
    GnomeWorkspace(std::shared_ptr<LinuxWorkspace> base, std::shared_ptr<ShellExtension> extension);
    ~GnomeWorkspace() override;
    GnomeWorkspace(const GnomeWorkspace&) = delete;
    GnomeWorkspace& operator=(const GnomeWorkspace&) = delete;

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<ProcessID> frontmostProcessIdentifier() override;
    std::optional<RunningApplication> clipboardOwner() override;
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> programApplication(ProcessID pid,
                                                         const std::filesystem::path& executable) override;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
    // Raises the program's most recent window; false when it has none.
    bool activate(ProcessID pid) override;
    // The extension brings our window of that title to the active workspace and activates it,
    // answering once the shell says it has the focus. Off the main thread.
    bool bringOwnWindowForward(const OwnWindow& window) override;
    std::optional<URL> urlForApplication(const std::string& bundleIdentifier) override;
    std::vector<InstalledApplication> installedApplications() override;
    std::optional<InstalledApplication> installedApplication(const std::string& bundleIdentifier) override;
    void launchApplication(const std::string& bundleIdentifier, bool activates, LaunchCompletion completion) override;
    bool open(const URL& url) override;
    void setOpenFailureHandler(OpenFailureHandler handler) override;
    std::optional<std::string> applicationToOpen(const URL& url) override;
    bool activateFileViewerSelecting(const std::vector<std::filesystem::path>& paths) override;
    bool showFolder(const std::filesystem::path& folder) override;
    // Asks each of the program's windows to close; false when it has none (no signal is sent).
    bool terminate(ProcessID pid) override;
    std::optional<ProcessID> windowManagerProcess() override;
    ProcessID ownProcessIdentifier() override;
    bool isRunning(ProcessID pid) override;
    // The windows of the current desktop that are not minimised, front to back.
    std::vector<WindowInfo> onScreenWindows() override;
    bool showAdjacentDesktop(int step) override;

private:
    struct State;
    std::shared_ptr<LinuxWorkspace> base_;
    std::shared_ptr<ShellExtension> extension_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::gnome
