#include "ActionKit/ActionRunner.h"

#include <mutex>
#include <string>
#include <variant>

#include "ActionKit/AppLauncher.h"
#include "ActionKit/KeystrokeSender.h"
#include "ActionKit/ScreenSnapshot.h"
#include "ActionKit/SystemCommandRunner.h"
#include "CoreKit/foundation/Overloaded.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/log/Redaction.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {
namespace {

// The action as the logs may show it: a URL's user, password, query and fragment stay out.
std::string loggedText(const ActionSpec& action) {
    if (const auto* open = action.as<ActionSpec::OpenURL>())
        return "Open " + platform::redact::url(open->url.absoluteString());
    return action.displayString();
}

// An empty slot drops the action without a word. The slot is copied first, so a handler may
// replace its own slot while it runs.
template <class Slot, class... Args>
void call(const Slot& slot, Args... args) {
    if (Slot handler = slot) handler(args...);
}

}  // namespace

struct ActionRunner::Order {
    std::mutex mutex;
    // Actions declined by runFromHere() that have not yet run on the main queue.
    int waiting = 0;
    // Launches and system commands handed on whose answers are not all back.
    int launching = 0;
};

ActionRunner::ActionRunner(DiagnosticLog& diagnostics)
    : diagnostics_(diagnostics),
      launches_(AppLauncher::queueLabel, platform::Qos::userInitiated),
      order_(std::make_shared<Order>()) {}

bool ActionRunner::runFromHere(const ActionSpec& action) {
    const auto* window = action.as<ActionSpec::Window>();
    {
        const std::scoped_lock lock(order_->mutex);
        if (!window || order_->waiting > 0 || order_->launching > 0) {
            ++order_->waiting;
            return false;
        }
    }
    const std::string text = loggedText(action);
    Log::action().info("Running {public}", text);
    diagnostics_.note("action", "running " + text);
    windows_.applyToFrontmost(window->command);
    return true;
}

void ActionRunner::runFired(const ActionSpec& action) {
    run(action);
    const std::scoped_lock lock(order_->mutex);
    --order_->waiting;
}

void ActionRunner::run(const ActionSpec& action) {
    const std::string text = loggedText(action);
    // Where the desktop lets Pellory type nothing, a keystroke action says so instead of
    // vanishing.
    if (KeystrokeSender::typesKeystrokes(action)) {
        if (auto why = KeystrokeSender::whyCannotSend()) {
            Log::action().error("Cannot run {public}: {public}", text, *why);
            diagnostics_.note("action", "cannot run " + text + ": " + *why);
            call(onUnavailable, action, *why);
            return;
        }
    }
    Log::action().info("Running {public}", text);
    diagnostics_.note("action", "running " + text);

    // A window command fired meanwhile waits for the launch (or the keystroke, which waits on the
    // launches' queue to learn who gets it), as one run here would.
    const bool launches = action.as<ActionSpec::LaunchOrActivate>() || action.as<ActionSpec::System>() ||
                          action.as<ActionSpec::SendKeystroke>();
    if (launches) {
        const std::scoped_lock lock(order_->mutex);
        ++order_->launching;
    }

    std::visit(
        Overloaded{
            [this](const ActionSpec::Window& a) { runWindowCommand(a.command); },
            [&](const ActionSpec::SendKeystroke& a) {
                KeystrokeSender::send(a.keystroke, diagnostics_, launches_, KeystrokeSender::InTerminal::same,
                                      dropped(action));
            },
            [this](const ActionSpec::LaunchOrActivate& a) { AppLauncher::launchOrActivate(launches_, a.bundleID); },
            [](const ActionSpec::OpenURL& a) { AppLauncher::open(a.url); },
            [](const ActionSpec::RevealFile& a) { AppLauncher::reveal(a.path); },
            [&](const ActionSpec::System& a) {
                SystemCommandRunner::run(a.command, diagnostics_, launches_, dropped(action));
            },
            [this](const ActionSpec::Pomodoro& a) { call(onPomodoro, a.action); },
            [this](const ActionSpec::Fans& a) { call(onFans, a.preset); },
            [this](const ActionSpec::ToggleAwake&) { call(onToggleAwake); },
            [this](const ActionSpec::ShowClipboardHistory&) { call(onShowClipboard); },
            [this](const ActionSpec::ShowSelectionBar&) { call(onShowSelectionBar); },
            [this](const ActionSpec::ShowNotepad&) { call(onShowNotepad); },
        },
        action.value);
    if (launches)
        launches_.afterAnswers([order = order_] {
            const std::scoped_lock lock(order->mutex);
            --order->launching;
        });
}

KeystrokeSender::Dropped ActionRunner::dropped(const ActionSpec& action) {
    // Told on the main thread while the launches' owner, this runner, lives.
    return [this, action](const std::string& why) { call(onKeystrokeDropped, action, why); };
}

void ActionRunner::waitForWindowCommands() {
    launches_.queue().waitUntilIdle();
    windows_.waitUntilIdle();
}

void ActionRunner::runWindowCommand(WindowCommand command) {
    if (fromMenu_) {
        windows_.applyToFrontmostBeforeMenu(command);
        return;
    }
    // The frontmost application is read once the launches asked before have brought theirs
    // forward; the window commands behind them keep their turn.
    if (launches_.isBusy()) {
        {
            const std::scoped_lock lock(order_->mutex);
            ++order_->launching;
        }
        launches_.ask([] {},
                      [this, command] {
                          moveFrontmostWindow(command);
                          const std::scoped_lock lock(order_->mutex);
                          --order_->launching;
                      });
        return;
    }
    moveFrontmostWindow(command);
}

void ActionRunner::moveFrontmostWindow(WindowCommand command) { windows_.applyToFrontmost(command); }

void ActionRunner::noteMenuOpening() { windows_.rememberFrontmostBeforeMenu(); }

void ActionRunner::runFromMenu(const ActionSpec& action) {
    fromMenu_ = true;
    run(action);
    fromMenu_ = false;
}

}  // namespace pellory
