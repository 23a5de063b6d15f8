#pragma once
// Running applications, launching and activating them, opening URLs, showing files in the file
// manager, and the list of windows on screen.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/foundation/Geometry.h"
#include "PlatformKit/net/URL.h"

namespace pellory::platform {

struct RunningApplication {
    ProcessID processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    bool isActive = false;  // frontmost
    std::optional<std::filesystem::path> executablePath;
    // A terminal emulator, whose Ctrl+C and Ctrl+W go to the program running in it: its own
    // copy and close keys add Shift.
    bool isTerminal = false;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// One window in the window server's on-screen list (desktop elements excluded).
struct WindowInfo {
    std::uint64_t number = 0;
    ProcessID ownerPID = 0;
    std::optional<std::string> ownerName;
    Rect bounds;    // screen space: y up from the primary display's bottom-left
    int layer = 0;  // 0 for ordinary windows

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// One of the program's own windows, as the desktop knows it: shown by the program, titled
// `title`; on X11 also its window, which there names it alone.
struct OwnWindow {
    std::string title;
    std::uint64_t nativeWindow = 0;  // 0 where the window system gives clients no names (Wayland)

    friend bool operator==(const OwnWindow&, const OwnWindow&) = default;
};

// An application the user can pick: its identifier, its name in the user's language and its
// icon (a name in the icon theme, or an image file's path; empty when it has none).
struct InstalledApplication {
    std::string bundleIdentifier;
    std::string name;
    std::string icon;

    friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

struct WorkspaceError {
    enum class Kind { notInstalled, launchFailed, unsupported };
    Kind kind = Kind::launchFailed;
    std::string detail;  // what the system said, when it said anything

    std::string description() const;
    friend bool operator==(const WorkspaceError&, const WorkspaceError&) = default;
};

class Workspace {
public:
    // Runs once, on a thread of the backend's choosing (the sim's: the main queue).
    using LaunchCompletion = std::function<void(std::expected<RunningApplication, WorkspaceError>)>;

    virtual ~Workspace() = default;

    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Only the frontmost application's process, where that is known without describing the
    // application (a window command needs no more).
    virtual std::optional<ProcessID> frontmostProcessIdentifier() {
        const auto frontmost = frontmostApplication();
        if (!frontmost) return std::nullopt;
        return frontmost->processIdentifier;
    }
    // The program that holds the clipboard's contents: whoever copied last, wherever the focus
    // is. Nothing where the window system does not say; an application with neither a process
    // nor a name where it names a holder whose program cannot be found.
    // Reads the owner's process and desktop entry: never call it on the main thread.
    virtual std::optional<RunningApplication> clipboardOwner() { return std::nullopt; }
    // Only the window system's name for the clipboard's holder (on X11 the CLIPBOARD selection's
    // window): one question to the window server, no process read. Nothing where it cannot say.
    virtual std::optional<std::uint64_t> clipboardOwnerWindow() { return std::nullopt; }
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // The application a program belongs to as the desktop names it (its desktop entry's
    // identifier and name): that of process `pid` while it still runs `executable`, else the
    // application that runs that file. Nothing where no application claims it. Reads the process
    // and the desktop entries: never call it on the main thread.
    virtual std::optional<RunningApplication> programApplication(ProcessID pid,
                                                                 const std::filesystem::path& executable) {
        (void)pid;
        (void)executable;
        return std::nullopt;
    }
    // The running instances of one application, oldest first.
    virtual std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) = 0;
    // Brings the application to the front; false when there is no such process.
    virtual bool activate(ProcessID pid) = 0;
    // Where the application with this identifier is installed; nothing when none is.
    virtual std::optional<URL> urlForApplication(const std::string& bundleIdentifier) = 0;
    // The applications the desktop offers in its menus, by name; none where no list is kept.
    virtual std::vector<InstalledApplication> installedApplications() { return {}; }
    // The installed application with this identifier, also one kept out of the menus.
    virtual std::optional<InstalledApplication> installedApplication(const std::string& bundleIdentifier) {
        (void)bundleIdentifier;
        return std::nullopt;
    }
    // Starts the application (in front when `activates`) and returns at once.
    virtual void launchApplication(const std::string& bundleIdentifier, bool activates,
                                   LaunchCompletion completion) = 0;
    // Opens the URL with the application registered for it; false when nothing opened it.
    virtual bool open(const URL& url) = 0;
    // The identifier of the application registered to open URLs of this URL's scheme; nothing
    // when none is (or this workspace cannot tell). May run a helper program: never call it on
    // the main thread.
    virtual std::optional<std::string> applicationToOpen(const URL& url) {
        (void)url;
        return std::nullopt;
    }
    // Shows the items selected in a file manager window; false when nothing was shown.
    virtual bool activateFileViewerSelecting(const std::vector<std::filesystem::path>& paths) = 0;
    // Opens a file manager window rooted at the folder, nothing selected; false when nothing was
    // shown. Never hands the path to a default handler, which could run what is there.
    virtual bool showFolder(const std::filesystem::path& folder) = 0;
    // Asks the application to quit, politely: it may save or refuse. False when the request
    // could not be made.
    virtual bool terminate(ProcessID pid) = 0;
    // The process of the session's window manager or compositor, which no one is offered to quit;
    // nothing where the desktop cannot say. Waits on the window system: off the main thread.
    virtual std::optional<ProcessID> windowManagerProcess() { return std::nullopt; }
    virtual ProcessID ownProcessIdentifier() = 0;
    // Whether the process still runs (an application or not).
    virtual bool isRunning(ProcessID pid) = 0;
    // Windows on screen, front to back.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // Shows the desktop (workspace) `step` places after the current one, wrapping round at
    // either end; false where there is no other desktop to show or nobody to ask.
    virtual bool showAdjacentDesktop(int step) {
        (void)step;
        return false;
    }
    // Brings one of the program's own windows, just shown on the user's asking, to the user the
    // desktop's own way: onto the workspace they are on, raised, with the keyboard. Waits (a
    // few seconds at most) for the window to map and for the desktop's word that it has the
    // focus; false when it never came, or nobody here can be asked. Waits on the window system:
    // never on the main thread.
    virtual bool bringOwnWindowForward(const OwnWindow& window) {
        (void)window;
        return false;
    }

    // An open or a reveal that returned true may still fail once its opener runs (none is
    // installed, or it refused): the handler hears of it on the main thread, with a title and a
    // sentence saying why, so that the user is told.
    using OpenFailureHandler = std::function<void(const std::string& title, const std::string& reason)>;
    // A workspace that hands its openers to another passes the handler on.
    virtual void setOpenFailureHandler(OpenFailureHandler handler) { *openFailure_ = std::move(handler); }

protected:
    // Tells the handler, from any thread; it may outlive the workspace.
    std::function<void(std::string title, std::string reason)> openFailureReporter() const;

private:
    std::shared_ptr<OpenFailureHandler> openFailure_ = std::make_shared<OpenFailureHandler>();
};

// The desktop `step` places after `current` among `count`, wrapping round at either end.
inline std::uint32_t adjacentDesktop(std::uint32_t current, std::uint32_t count, int step) {
    const auto n = static_cast<std::int64_t>(count);
    return static_cast<std::uint32_t>(((static_cast<std::int64_t>(current) + step) % n + n) % n);
}

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<Workspace> workspace();
void installWorkspace(std::shared_ptr<Workspace> workspace);
// The installed one, or nothing.
std::shared_ptr<Workspace> installedWorkspace();

}  // namespace pellory::platform
