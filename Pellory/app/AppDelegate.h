#pragma once
// The application's answers at launch, reopen and termination, and the taskbar rule: the
// program shows in the taskbar only while one of its four real windows is visible. Panels never
// count. Main thread only.
#include <functional>
#include <memory>
#include <set>
#include <string>

class QWidget;

namespace pellory {

class AppCoordinator;
class DiagnosticLog;

enum class ActivationPolicy { regular, accessory };

class AppDelegate {
public:
    // The identifiers (a top-level window's objectName) whose visibility counts.
    static const std::set<std::string>& dockWorthyIdentifiers();
    static std::string windowIdentifier(const QWidget* window);

    // Run when the program is launched again while none of the four windows is visible; empty until the tray
    // label installs the open-settings action.
    static std::function<void()>& onReopen();

    // Applies the rule now; logs only when the policy changes.
    static void updateActivationPolicy();
    static ActivationPolicy activationPolicy();

    // Installs the window observers and the Escape filter on the application. Once.
    static void applicationDidFinishLaunching();
    static bool applicationShouldTerminateAfterLastWindowClosed();
    static bool applicationShouldHandleReopen();
    // Quit: noted and flushed; the program always terminates.
    static void applicationShouldTerminate();
    static void applicationWillTerminate();
    // The Quit command: the should-terminate hook, then the event loop ends, after which the
    // program runs the will-terminate hook. Every quit path (menu, signal, session end) comes here.
    static void terminate();
    // True once terminate() ran: the program is on its way out.
    static bool isTerminating();
    // Runs the event loop until terminate(); returns at once when it already ran.
    static int runEventLoop();

    // Tests use their own log; null means DiagnosticLog::shared().
    static void setDiagnosticLog(DiagnosticLog* log);
    // Back to the state of a fresh process (tests share one process).
    static void resetForTesting();
};

}  // namespace pellory
