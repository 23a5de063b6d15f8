#pragma once
// The workspace of a compositor that speaks the sway IPC: the frontmost application is the
// focused view's program, known from the desktop's model without asking; activating, quitting and
// the adjacent desktop are commands sent on the desktop's queue. The rest is the Linux
// workspace's (desktop entries, launching, opening, processes).
#include <memory>
#include <mutex>
#include <optional>

#include "PlatformKit/workspace/Workspace.h"
#include "PlatformKitLinux/x11/X11Workspace.h"

namespace pellory::platform {
class LinuxWorkspace;
}

namespace pellory::platform::sway {

class SwayDesktop;
struct View;

// A view's program as the lookup takes it: its app_id plays the window class's part.
x11::WindowOwner ownerOf(const View& view);
// The lookup of a view's application: the desktop entry its app_id names, else its process's,
// found by the app_id as by a window's class.
x11::ApplicationLookup applicationLookup(std::shared_ptr<LinuxWorkspace> workspace);

class SwayWorkspace final : public Workspace {
public:
    SwayWorkspace(std::shared_ptr<Workspace> base, std::shared_ptr<SwayDesktop> desktop,
                  x11::ApplicationLookup lookup = x11::applicationByProcess);

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<ProcessID> frontmostProcessIdentifier() override;
    // The program focused when the clipboard last changed (noteClipboardChanged): the compositor
    // does not say who holds it. An application with neither a process nor a name when no program
    // had the focus then; nothing before the first change.
    std::optional<RunningApplication> clipboardOwner() override;
    // Records the program focused now as the clipboard's holder; called at each new copy.
    void noteClipboardChanged();
    // Views on the shown workspaces, front to back, read from the tree: never on the main thread.
    std::vector<WindowInfo> onScreenWindows() override;
    // Focuses the program's most recently focused view and waits (two seconds at most) until the
    // compositor says it has the focus; false when it has none or never took it. Off the main
    // thread.
    bool activate(ProcessID pid) override;
    // Asks each of the program's views to close ([pid=N] kill), so a program with unsaved work
    // can ask or refuse; false when it has none. Never a signal.
    bool terminate(ProcessID pid) override;
    std::optional<ProcessID> windowManagerProcess() override { return base_->windowManagerProcess(); }
    // The next or previous workspace on the focused output, round at the ends.
    bool showAdjacentDesktop(int step) override;
    // Moves our view of that title to the focused workspace and focuses it, once it is in the tree
    // (waiting at each change of the desktop, three seconds at most), then waits for sway to say
    // it has the focus. Off the main thread.
    bool bringOwnWindowForward(const OwnWindow& window) override;

    std::optional<RunningApplication> programApplication(ProcessID pid,
                                                         const std::filesystem::path& executable) override {
        return base_->programApplication(pid, executable);
    }
    // The Linux workspace's, each program with a view named by the entry its latest view's app_id
    // names (added when its executable has none); oldest first. Off the main thread.
    std::vector<RunningApplication> runningApplications() override;
    // Those named by the entry: a program running on another workspace is found, so launching it
    // again activates it.
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
    std::optional<URL> urlForApplication(const std::string& bundleIdentifier) override {
        return base_->urlForApplication(bundleIdentifier);
    }
    std::vector<InstalledApplication> installedApplications() override { return base_->installedApplications(); }
    std::optional<InstalledApplication> installedApplication(const std::string& bundleIdentifier) override {
        return base_->installedApplication(bundleIdentifier);
    }
    void launchApplication(const std::string& bundleIdentifier, bool activates, LaunchCompletion completion) override {
        base_->launchApplication(bundleIdentifier, activates, std::move(completion));
    }
    bool open(const URL& url) override { return base_->open(url); }
    void setOpenFailureHandler(OpenFailureHandler handler) override {
        Workspace::setOpenFailureHandler(handler);
        base_->setOpenFailureHandler(std::move(handler));
    }
    std::optional<std::string> applicationToOpen(const URL& url) override { return base_->applicationToOpen(url); }
    bool activateFileViewerSelecting(const std::vector<std::filesystem::path>& paths) override {
        return base_->activateFileViewerSelecting(paths);
    }
    bool showFolder(const std::filesystem::path& folder) override { return base_->showFolder(folder); }
    ProcessID ownProcessIdentifier() override { return base_->ownProcessIdentifier(); }
    bool isRunning(ProcessID pid) override { return base_->isRunning(pid); }

    const std::shared_ptr<Workspace>& base() const { return base_; }
    // The view's application; nothing when its program is unknown.
    std::optional<RunningApplication> applicationOf(const View& view) const;

private:
    std::shared_ptr<Workspace> base_;
    std::shared_ptr<SwayDesktop> desktop_;
    x11::ApplicationLookup lookup_;
    std::mutex clipboardMutex_;
    std::optional<std::optional<x11::WindowOwner>> clipboardHolder_;
};

}  // namespace pellory::platform::sway
