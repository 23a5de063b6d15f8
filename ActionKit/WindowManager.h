#pragma once
// Moves and resizes the focused window of another application through the accessibility
// interface, one command at a time on a serial queue of its own, and remembers the frame each
// application's moved window had before its last move so that `restore` can put it back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ActionKit/ScreenSnapshot.h"
#include "CoreKit/bindings/WindowCommand.h"
#include "CoreKit/foundation/Geometry.h"
#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/dispatch/SerialQueue.h"

namespace pellory {

class WindowManager {
public:
    static constexpr double messagingTimeoutSeconds = 0.5;

    // While the desktop lets no program move windows (GNOME with Pellory's extension switched
    // off): why, as the permission's help says it. Nothing while windows can be moved. Cheap: it
    // reads what the backend last learnt.
    static std::optional<std::string> whyCannotMoveWindows();

    WindowManager();
    // Runs the commands already queued first.
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Queues the command for `window` of `pid` (AXElement::windowNumber), or its focused window
    // when 0, and returns at once. Any thread.
    void apply(WindowCommand command, platform::ProcessID pid, ScreenSnapshot screens, std::uint64_t window = 0);
    // Queues the command for the focused window of the frontmost application, and the screens as
    // they are when it runs, or as given (when the command was chosen); never our own windows.
    // Returns at once. Any thread. Where the queue is idle and the backends keep all it needs (the
    // window, its frame and the screens, as after its first command on X11), it is carried out at
    // once on the calling thread, which sends the window's new frame and waits for nothing.
    void applyToFrontmost(WindowCommand command, std::optional<ScreenSnapshot> screens = std::nullopt);
    // The tray's menu may take the focus as it opens (a window of its own on Wayland): the
    // application in front as it opened is read now, and the menu's commands go to it. Any thread.
    void rememberFrontmostBeforeMenu();
    // As applyToFrontmost, for the application rememberFrontmostBeforeMenu() read, or the
    // frontmost one when none was read.
    void applyToFrontmostBeforeMenu(WindowCommand command);

    // Blocks until every command queued before the call has run. Not from the queue itself.
    void waitUntilIdle();

private:
    struct RestoreEntry {
        platform::WindowIdentifier window;
        Rect frame;  // screen space
    };

    void performApply(WindowCommand command, platform::ProcessID pid, const ScreenSnapshot& screens,
                      std::uint64_t windowNumber = 0);
    std::optional<Rect> resolveTarget(WindowCommand command, const Rect& current, const ScreenSnapshot& screens,
                                      const platform::AXElement& window);
    void setFrame(platform::Accessibility& accessibility, const Rect& accessibilityFrame,
                  const platform::AXElement& window, const platform::AXElement& app);
    void dropEntriesOfEndedProcesses();

    void applyTo(WindowCommand command, std::optional<platform::ProcessID> frontmost,
                 std::optional<ScreenSnapshot> screens = std::nullopt);
    // Carries the command out on this thread from what the backends keep, sending the window's new
    // frame without waiting for its answer; false, having changed nothing, when anything had to be
    // asked or the queue has work: the caller queues it then.
    bool applyHereIfKept(WindowCommand command);
    // Every task on the queue goes through here, so applyHereIfKept() knows when the queue is idle.
    void enqueue(std::function<void()> task);

    // Touched only under moving_: on queue_, or by a command carried out where it was asked.
    std::map<platform::ProcessID, RestoreEntry> restoreFrames_;
    std::optional<platform::ProcessID> beforeMenu_;
    // Tasks queued and not yet done; held while one runs, or while a command runs here.
    std::atomic<int> queued_{0};
    std::mutex moving_;
    std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace pellory
