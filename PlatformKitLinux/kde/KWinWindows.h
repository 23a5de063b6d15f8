#pragma once
// Windows, screens, the workspace and application activations on KDE Plasma (Wayland), all
// through one KWinBus. What KWin reports by itself (the active window, the screens' client areas)
// is kept as it comes and read without asking; what changes a window is one command script.
// Positions: accessibility space is KWin's global space moved so that the first screen's top-left
// is the origin; screen space is the same with y up from that screen's bottom-left.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/screens/Screens.h"
#include "PlatformKit/workspace/Workspace.h"
#include "PlatformKitLinux/kde/KWinBus.h"
#include "PlatformKitLinux/session/JoinedSessionEvents.h"

namespace pellory::platform {
class SessionEventObservers;
}

namespace pellory::platform::kde {

// Where the first screen's top-left lies in KWin's global space, and its height.
struct ScreenOrigin {
    Point topLeft;
    double height = 0;
    static ScreenOrigin of(const KWinState& state);
};

class KWinAccessibility final : public Accessibility {
public:
    KWinAccessibility(std::shared_ptr<KWinBus> bus, std::shared_ptr<WindowNumbers> numbers);

    // KWin runs scripts for any program of the session: nothing to grant.
    bool isProcessTrusted() override { return true; }
    // The active window when the application owns it, else its topmost window not minimised.
    AXResult<AXElement> focusedWindow(const AXElement& application) override;
    AXResult<Point> position(const AXElement& window) override;
    AXResult<Size> size(const AXElement& window) override;
    // One script for both.
    AXResult<Rect> frame(const AXElement& window) override;
    AXResult<void> setPosition(const AXElement& window, Point position) override;
    AXResult<void> setSize(const AXElement& window, Size size) override;
    // One script: it answers once the window's client took the frame, or its refusal was seen.
    AXResult<void> setFrame(const AXElement& window, Rect frame) override;
    AXResult<bool> enhancedUserInterface(const AXElement&) override {
        return std::unexpected(AXError{AXError::Code::attributeUnsupported});
    }
    AXResult<void> setEnhancedUserInterface(const AXElement&, bool) override {
        return std::unexpected(AXError{AXError::Code::attributeUnsupported});
    }

private:
    AXResult<KWinWindow> readWindow(const AXElement& window);
    AXResult<void> change(const AXElement& window, const nlohmann::json& frame);

    std::shared_ptr<KWinBus> bus_;
    std::shared_ptr<WindowNumbers> numbers_;
};

class KWinScreens final : public Screens {
public:
    explicit KWinScreens(std::shared_ptr<KWinBus> bus);
    // As KWin last reported them; empty until its first report.
    std::vector<ScreenInfo> screens() override;
    // The screen of the active window; the first one when no window is active.
    std::optional<ScreenInfo> mainScreen() override;
    // One command script, run off the main thread and waited for at most pointerBound.
    void locatePointer(std::function<void(std::optional<Point>)> answer) override;

    static constexpr auto pointerBound = std::chrono::milliseconds(250);

private:
    std::shared_ptr<KWinBus> bus_;
    std::shared_ptr<WorkQueue> pointerQueue_;
};

class KWinWorkspace final : public Workspace {
public:
    // `application` names a window's application (by the desktop entry KWin matched it to).
    KWinWorkspace(std::shared_ptr<Workspace> base, std::shared_ptr<KWinBus> bus, std::shared_ptr<WindowNumbers> numbers,
                  std::function<std::optional<RunningApplication>(const KWinWindow&)> application = nullptr);

    // The active window's application, as KWin last reported it: never asked, never waited for.
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<ProcessID> frontmostProcessIdentifier() override;
    std::optional<RunningApplication> programApplication(ProcessID pid,
                                                         const std::filesystem::path& executable) override {
        return base_->programApplication(pid, executable);
    }
    std::vector<RunningApplication> runningApplications() override { return base_->runningApplications(); }
    // A program with a window on any desktop is the application KWin matched the window to, the
    // executable alone naming the rest. Asks KWin (a script, waited for at most two seconds):
    // never on the main thread.
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
    // Asks KWin to activate the program's most recent window and waits (two seconds at most) until
    // it is the active one; false when the process does not run, has no window, or KWin did not
    // answer. Off the main thread.
    bool activate(ProcessID pid) override;
    // Asks KWin to bring our window of that caption (once KWin has it) onto the current desktop
    // and to activate it, and waits (three seconds at most) for KWin's word that it is active.
    // Off the main thread.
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
    // The polite request: KWin asks each of the program's windows to close, so a program with
    // unsaved work can ask or refuse. Waits (a second at most) for KWin's answer; false when the
    // process does not run, KWin found no window of it to close, or did not answer. Off the main
    // thread.
    bool terminate(ProcessID pid) override;
    std::optional<ProcessID> windowManagerProcess() override { return base_->windowManagerProcess(); }
    // Asks KWin to switch desktops and waits, bounded, for its answer: true once it switched. Never
    // on the main thread.
    bool showAdjacentDesktop(int step) override;
    ProcessID ownProcessIdentifier() override { return base_->ownProcessIdentifier(); }
    bool isRunning(ProcessID pid) override { return base_->isRunning(pid); }
    // Asks KWin (a script, waited for at most two seconds): never on the main thread.
    std::vector<WindowInfo> onScreenWindows() override;

private:
    std::shared_ptr<Workspace> base_;
    std::shared_ptr<KWinBus> bus_;
    std::shared_ptr<WindowNumbers> numbers_;
    std::function<std::optional<RunningApplication>(const KWinWindow&)> application_;
};

// Sleep, wake and power-off come from `inner` (logind); an activation is KWin reporting a window
// of another program active.
class KWinSessionEvents final : public JoinedSessionEvents {
public:
    KWinSessionEvents(std::shared_ptr<SessionEvents> inner, const std::shared_ptr<KWinBus>& bus);
    ~KWinSessionEvents() override;
    KWinSessionEvents(const KWinSessionEvents&) = delete;
    KWinSessionEvents& operator=(const KWinSessionEvents&) = delete;

private:
    std::shared_ptr<KWinBus> bus_;
};

}  // namespace pellory::platform::kde
