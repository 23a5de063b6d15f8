#pragma once
// The workspace of an X11 desktop: the frontmost application (the owner of _NET_ACTIVE_WINDOW)
// and the windows on screen (_NET_CLIENT_LIST_STACKING) come from the window manager; the rest
// is the Linux workspace's (desktop entries, launching, opening, processes). The active window
// is watched once asked for (Desktop::watch), so its owner is asked of the server once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform::x11 {

class Desktop;

// What a window says of the program that owns it.
struct WindowOwner {
    ProcessID pid = 0;
    std::string instance;   // WM_CLASS, first part
    std::string className;  // WM_CLASS, second part
    // The compositor's app id on Wayland, which names the window's desktop entry; empty on X11.
    std::string applicationId;
};

// Finds the application of a window's owner from that one process's facts (a lookup runs for
// every frontmost question and activation, so it never scans every process). Where a desktop
// entry names the window's class (StartupWMClass) or its executable, a lookup that knows it can
// say more than the default.
using ApplicationLookup = std::function<std::optional<RunningApplication>(const WindowOwner& owner)>;
// The default: an application without a bundle identifier, named by the window's class or,
// without one, the process's name.
std::optional<RunningApplication> applicationByProcess(const WindowOwner& owner);

class X11Workspace final : public Workspace {
public:
    X11Workspace(std::shared_ptr<Workspace> base, std::shared_ptr<Desktop> desktop,
                 ApplicationLookup lookup = applicationByProcess);

    // Nothing when no window is active or the window manager does not say.
    std::optional<RunningApplication> frontmostApplication() override;
    // The active window's owner, without reading the process or its desktop entry.
    std::optional<ProcessID> frontmostProcessIdentifier() override;
    // The owner of the CLIPBOARD selection, its process found as a window's owner is (the
    // selection's window rarely carries _NET_WM_PID, so mostly through X-Resource); an application
    // without a process or a name when the selection has an owner whose program cannot be found.
    std::optional<RunningApplication> clipboardOwner() override;
    // The CLIPBOARD selection's window, without its process.
    std::optional<std::uint64_t> clipboardOwnerWindow() override;
    // Front to back; minimised, unmapped and desktop windows left out; panels (docks) on layer 20.
    std::vector<WindowInfo> onScreenWindows() override;

    std::optional<RunningApplication> programApplication(ProcessID pid,
                                                         const std::filesystem::path& executable) override {
        return base_->programApplication(pid, executable);
    }
    std::vector<RunningApplication> runningApplications() override { return base_->runningApplications(); }
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override {
        return base_->runningApplications(bundleIdentifier);
    }
    // Raises the program's most recent window through the window manager (_NET_ACTIVE_WINDOW,
    // as a pager asks, with the user's time); false when it has no window on this screen.
    bool activate(ProcessID pid) override;
    // Once the window is mapped, asks the window manager to activate it as a pager does, with the
    // time of the user's latest press (the request's), and waits for _NET_ACTIVE_WINDOW to name
    // it; without a window manager it focuses and raises it itself. Off the main thread.
    bool bringOwnWindowForward(const OwnWindow& window) override;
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
    // The polite request: asks to close each of the program's windows (_NET_CLOSE_WINDOW to the
    // window manager, WM_DELETE_WINDOW to the window where none takes it), so a program with
    // unsaved work can ask or refuse. False when no window could be asked: a program without one
    // is never sent a signal from here.
    bool terminate(ProcessID pid) override;
    std::optional<ProcessID> windowManagerProcess() override;
    bool showAdjacentDesktop(int step) override;
    ProcessID ownProcessIdentifier() override { return base_->ownProcessIdentifier(); }
    bool isRunning(ProcessID pid) override { return base_->isRunning(pid); }

    const std::shared_ptr<Workspace>& base() const { return base_; }
    // The application of the program that owns `window`; nothing when its owner is unknown.
    std::optional<RunningApplication> applicationOf(std::uint32_t window);

private:
    std::optional<WindowOwner> ownerOf(std::uint32_t window);
    struct ProgramWindows {
        std::vector<std::uint32_t> windows;  // most recently raised first, shown before minimised
        bool managed = false;                // a window manager lists them (else the root's children)
    };
    ProgramWindows windowsOf(ProcessID pid);

    std::shared_ptr<Workspace> base_;
    std::shared_ptr<Desktop> desktop_;
    ApplicationLookup lookup_;
};

}  // namespace pellory::platform::x11
