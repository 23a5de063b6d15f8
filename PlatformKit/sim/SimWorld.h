#pragma once
// One in-memory desktop behind the accessibility, workspace and screens interfaces: running
// applications with their windows, a frontmost application, displays, installed applications,
// and a record of every request made of it. Scriptable from tests; thread-safe.
//
//   SimWorld world;
//   world.addScreen({{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}});
//   auto editor = world.addApp("com.example.editor", "Editor");
//   auto window = editor.addWindow({{100, 100}, {800, 600}});
//   world.setFrontmost(editor.pid());
//   auto installed = world.installAll();
//
// Window frames are kept and scripted in screen space (y up); the accessibility backend hands
// them out converted to accessibility space with the primary display's height at the time of
// the call. A hung application answers every accessibility call with cannotComplete at once
// (the call records the time-out it would have waited), so tests never wait.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/screens/Screens.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform {

class SimWorld {
public:
    struct State;

    // A running application of the world; a cheap handle.
    class App {
    public:
        ProcessID pid() const { return pid_; }
        // A new window, focused, on top of the application's others.
        WindowIdentifier addWindow(Rect screenFrame);
        void focus(WindowIdentifier window);
        // Leaves the application without a focused window.
        void clearFocus();
        // Every accessibility call to the application fails with cannotComplete.
        void setHung(bool hung);
        void setEnhancedUserInterface(bool enabled);
        // Whether a polite terminate request ends it (the default) or is refused.
        void setRefusesTermination(bool refuses);
        // Whether it has nothing to bring forward, so activation fails (it sits in a tray, say),
        // and no window to ask to close, so a terminate request cannot be made.
        void setWindowless(bool windowless);
        // A terminal emulator running `executable`.
        void setTerminal(std::filesystem::path executable);

    private:
        friend class SimWorld;
        App(std::shared_ptr<State> state, ProcessID pid) : state_(std::move(state)), pid_(pid) {}
        std::shared_ptr<State> state_;
        ProcessID pid_;
    };

    // What the workspace was asked, in order.
    struct Launched {
        std::string bundleIdentifier;
        bool activates = false;
        friend bool operator==(const Launched&, const Launched&) = default;
    };
    struct Activated {
        ProcessID pid = 0;
        friend bool operator==(const Activated&, const Activated&) = default;
    };
    struct OpenedURL {
        URL url;
        friend bool operator==(const OpenedURL&, const OpenedURL&) = default;
    };
    struct Revealed {
        std::vector<std::filesystem::path> paths;
        friend bool operator==(const Revealed&, const Revealed&) = default;
    };
    struct ShownFolder {
        std::filesystem::path folder;
        friend bool operator==(const ShownFolder&, const ShownFolder&) = default;
    };
    struct Terminated {
        ProcessID pid = 0;
        friend bool operator==(const Terminated&, const Terminated&) = default;
    };
    struct ShownDesktop {
        std::uint32_t desktop = 0;
        friend bool operator==(const ShownDesktop&, const ShownDesktop&) = default;
    };
    struct BroughtForward {
        OwnWindow window;
        friend bool operator==(const BroughtForward&, const BroughtForward&) = default;
    };
    using WorkspaceRequest =
        std::variant<Launched, Activated, OpenedURL, Revealed, ShownFolder, Terminated, ShownDesktop, BroughtForward>;

    // One accessibility call as it reached the world.
    struct AXCall {
        enum class Attribute { focusedWindow, position, size, enhancedUserInterface };
        ProcessID pid = 0;
        std::uint64_t windowNumber = 0;  // 0 for calls on the application element
        Attribute attribute = Attribute::focusedWindow;
        std::optional<std::variant<Point, Size, bool>> written;  // nothing for reads
        Duration messagingTimeout{};
        bool enhancedUserInterfaceOn = false;  // the application's flag when the call came
        bool onMainThread = false;             // asked on the main thread, where nothing may wait
        friend bool operator==(const AXCall&, const AXCall&) = default;
    };

    SimWorld();
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // Displays; the first added is the primary display.
    std::uint32_t addScreen(Rect frame, Rect visibleFrame);
    void removeScreen(std::uint32_t id);
    void removeAllScreens();
    // The display mainScreen() answers; by default the primary display.
    void setMainScreen(std::optional<std::uint32_t> id);

    // A running application with a fresh process identifier.
    App addApp(std::optional<std::string> bundleIdentifier, std::optional<std::string> localizedName);
    App app(ProcessID pid);
    // The process ends: its windows go, and it stops being frontmost.
    void quitApp(ProcessID pid);
    void setFrontmost(std::optional<ProcessID> pid);
    // The program that owns the clipboard; by default none is known.
    void setClipboardOwner(std::optional<ProcessID> pid);
    // This program's own process; an application may stand for it.
    void setOwnProcessIdentifier(ProcessID pid);
    ProcessID ownProcessIdentifier() const;

    // Installed applications, which launchApplication starts; a launch error makes the next
    // launches of that identifier fail with it.
    void installApp(const std::string& bundleIdentifier, const std::string& localizedName, URL location);
    void setLaunchError(const std::string& bundleIdentifier, std::optional<std::string> detail);
    // URLs that open() answers false for (every other URL opens).
    void refuseToOpen(const URL& url);
    // The application that opens URLs of a scheme; by default "org.example.opener" for every
    // scheme. Nothing: no application opens them.
    void setURLHandler(const std::string& scheme, std::optional<std::string> bundleIdentifier);

    // Desktops (workspaces): one at first.
    void setDesktops(std::uint32_t count, std::uint32_t current);
    std::uint32_t currentDesktop() const;

    void setTrusted(bool trusted);
    // A window whose position and size cannot be read (attributeUnsupported).
    void setFrameReadable(WindowIdentifier window, bool readable);
    void setWindowLayer(WindowIdentifier window, int layer);
    void setWindowOnScreen(WindowIdentifier window, bool onScreen);
    void closeWindow(WindowIdentifier window);
    // Moves or resizes the window as its user would (dragging it, say).
    void setWindowFrame(WindowIdentifier window, Rect screenFrame);

    // The window's frame in screen space; nothing once it is gone.
    std::optional<Rect> windowFrame(WindowIdentifier window) const;
    std::optional<WindowIdentifier> focusedWindow(ProcessID pid) const;
    bool isRunning(ProcessID pid) const;
    std::optional<ProcessID> frontmost() const;

    std::vector<WorkspaceRequest> workspaceRequests() const;
    std::vector<AXCall> accessibilityCalls() const;
    // How often the frontmost application was asked for on the main thread, where nothing may
    // wait for the display server.
    std::size_t frontmostAskedOnMainThread() const;
    // Only the calls that wrote something.
    std::vector<AXCall> accessibilityWrites() const;
    void clearRecords();

    std::shared_ptr<Accessibility> accessibility() const;
    std::shared_ptr<Workspace> workspace() const;
    std::shared_ptr<Screens> screens() const;

    // Installs the three backends; the previous ones come back when the result goes.
    class Installation {
    public:
        Installation(Installation&&) noexcept;
        Installation& operator=(Installation&&) = delete;
        ~Installation();

    private:
        friend class SimWorld;
        Installation() = default;
        bool active_ = false;
        std::shared_ptr<Accessibility> accessibility_;
        std::shared_ptr<Workspace> workspace_;
        std::shared_ptr<Screens> screens_;
    };
    [[nodiscard]] Installation installAll() const;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Accessibility> accessibility_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<Screens> screens_;
};

}  // namespace pellory::platform
