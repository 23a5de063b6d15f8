#include "ActionKit/SystemCommandRunner.h"

#include <optional>
#include <string>

#include "ActionKit/FinderOpener.h"
#include "ActionKit/KeystrokeSender.h"
#include "CoreKit/input/KeyCodes.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::SystemCommandRunner {
namespace {

constexpr std::uint16_t keyW = 13;
constexpr std::uint16_t keyC = 8;

void quitFrontmost(DiagnosticLog& notes, platform::Answers& launches) {
    // The frontmost application is asked for and asked to close off the main thread: the
    // polite request, which the application may answer by saving first, or refuse.
    struct Quit {
        std::optional<platform::RunningApplication> frontmost;
        bool itself = false;
        bool asked = false;
    };
    launches.write(
        [] {
            auto workspace = platform::workspace();
            Quit quit;
            quit.frontmost = workspace->frontmostApplication();
            if (!quit.frontmost) return quit;
            quit.itself = quit.frontmost->processIdentifier == workspace->ownProcessIdentifier();
            if (!quit.itself) quit.asked = workspace->terminate(quit.frontmost->processIdentifier);
            return quit;
        },
        [&notes](const Quit& quit) {
            if (!quit.frontmost) return;
            if (quit.itself) {
                Log::action().notice("Refusing to quit Pellory itself");
                return;
            }
            const std::string name = quit.frontmost->localizedName.value_or("?");
            Log::action().info("Quitting {public}", name);
            notes.note("action", "QUIT '" + name + "' (asking its windows to close)");
            if (!quit.asked) Log::action().error("{public} has no window that could be asked to close", name);
        });
}

void showAdjacentDesktop(int step, platform::Answers& launches) {
    // The window manager answers once it switched, off the main thread.
    launches.write([step] { return platform::workspace()->showAdjacentDesktop(step); },
                   [step](bool shown) {
                       if (shown) return;
                       Log::action().error(
                           "Could not move to the {public} desktop: there is no other desktop, or no window manager "
                           "answered",
                           step > 0 ? "next" : "previous");
                   });
}

}  // namespace

void run(SystemCommand command, DiagnosticLog& diagnostics, platform::Answers& launches,
         KeystrokeSender::Dropped dropped) {
    switch (command) {
    case SystemCommand::openFinder: FinderOpener::open(launches); break;
    // Close and Copy are the desktops' own keys; the two desktop commands move along the workspaces.
    case SystemCommand::closeWindow:
        KeystrokeSender::send({keyW, Modifiers::control}, diagnostics, launches, KeystrokeSender::InTerminal::addShift,
                              std::move(dropped));
        break;
    case SystemCommand::quitApplication: quitFrontmost(diagnostics, launches); break;
    case SystemCommand::missionControl:
        // The workspace offers no overview of all windows to open.
        Log::action().notice("The window overview cannot be opened from another program on this desktop");
        break;
    case SystemCommand::copy:
        KeystrokeSender::send({keyC, Modifiers::control}, diagnostics, launches, KeystrokeSender::InTerminal::addShift,
                              std::move(dropped));
        break;
    case SystemCommand::nextFullScreenApp: showAdjacentDesktop(1, launches); break;
    case SystemCommand::previousFullScreenApp: showAdjacentDesktop(-1, launches); break;
    }
}

}  // namespace pellory::SystemCommandRunner
