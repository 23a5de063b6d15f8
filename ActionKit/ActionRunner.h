#pragma once
// Carries out the action of a fired binding or a menu entry. What needs only the system it does
// itself; what belongs to the application's services goes to seven slots the application fills
// once, right after making the runner. Reports nothing but an action the desktop cannot carry
// out (onUnavailable): other failures are log lines.
#include <functional>
#include <memory>
#include <string>

#include "ActionKit/KeystrokeSender.h"
#include "ActionKit/WindowManager.h"
#include "CoreKit/bindings/ActionSpec.h"
#include "CoreKit/bindings/FanPreset.h"
#include "CoreKit/bindings/PomodoroAction.h"
#include "CoreKit/bindings/WindowCommand.h"
#include "PlatformKit/dispatch/Answers.h"

namespace pellory {

class DiagnosticLog;

class ActionRunner final {
public:
    // `diagnostics` must outlive the runner.
    explicit ActionRunner(DiagnosticLog& diagnostics);
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

    // Main thread. Returns once the action is handed on: launches run one after another on the
    // launches queue, window moves on the window queue. A window command asked while a launch is
    // on its way waits for it, so it moves the launched application's window.
    void run(const ActionSpec& action);

    // Any thread (an engine's, as a binding fires). A window command goes from here straight to
    // the window queue when nothing fired before it still waits for the main queue and no launch
    // is on its way: true, it is handed on. Otherwise false, and the caller must hand the action
    // to runFired() on the main queue, which keeps it in the order fired.
    bool runFromHere(const ActionSpec& action);
    // Main thread: run() for an action runFromHere() declined.
    void runFired(const ActionSpec& action);

    // Main thread. The tray's menu is opening: its window commands (runFromMenu) go to the
    // application in front now, though the menu may take the focus from it.
    void noteMenuOpening();
    // Main thread: run() for an item of the tray's menu.
    void runFromMenu(const ActionSpec& action);

    // Blocks until every launch and window command handed on so far has been carried out; a
    // window command that waited for a launch is handed on when the main queue next runs (tests).
    void waitForWindowCommands();

    // Called synchronously inside run(), on the main thread; an empty slot drops the action.
    std::function<void()> onToggleAwake;
    std::function<void(PomodoroAction)> onPomodoro;
    std::function<void()> onShowClipboard;
    std::function<void()> onShowSelectionBar;
    std::function<void()> onShowNotepad;
    // Gets the preset as stored: resolving toggleBoost is the fan owner's work.
    std::function<void(FanPreset)> onFans;
    // An action this desktop cannot carry out (a keystroke where nothing can type), with why.
    std::function<void(const ActionSpec&, const std::string&)> onUnavailable;
    // A keystroke the action types that was not typed (a modifier held too long), with why.
    std::function<void(const ActionSpec&, const std::string&)> onKeystrokeDropped;

    struct Order;

private:
    KeystrokeSender::Dropped dropped(const ActionSpec& action);
    void runWindowCommand(WindowCommand command);
    void moveFrontmostWindow(WindowCommand command);
    // Set by runFromMenu() for the run it makes.
    bool fromMenu_ = false;

    // Only this runner's moves, so a snap is never undone by a restore binding.
    WindowManager windows_;
    DiagnosticLog& diagnostics_;
    // Launches and activations, and the window commands asked while one is on its way.
    platform::Answers launches_;
    // What runFromHere() must let go first, shared with the launches' callbacks.
    std::shared_ptr<Order> order_;
};

}  // namespace pellory
