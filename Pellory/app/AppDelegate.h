#pragma once
// The application's answers at launch, reopen and termination, and the taskbar rule: the
// program shows in the taskbar only while one of its four real windows is visible. Panels never
// count. The program has one, owned with the rest of the shell. Main thread only.
#include <functional>
#include <set>
#include <string>

class QWidget;

namespace pellory {

class DiagnosticLog;
class HotkeyRecording;

enum class ActivationPolicy { regular, accessory };

class AppDelegate {
public:
    // Notes go to `log`; Ctrl+Q and Escape are left alone while `recording` says a shortcut is
    // being recorded. Both must outlive the delegate.
    AppDelegate(DiagnosticLog& log, const HotkeyRecording& recording);
    // Takes its filter off the application.
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The identifiers (a top-level window's objectName) whose visibility counts.
    static const std::set<std::string>& dockWorthyIdentifiers();
    static std::string windowIdentifier(const QWidget* window);

    // Run when the program is launched again while none of the four windows is visible; empty until the tray
    // label installs the open-settings action.
    std::function<void()> onReopen;
    // Run by terminate() before the event loop ends: the loop goes on until it calls `proceed`, so
    // writes still on their way (the vault's, the keys') finish with the main thread free.
    std::function<void(std::function<void()> proceed)> beforeExit;
    // How long a quit waits for them at most.
    static constexpr int exitWriteBoundMilliseconds = 10000;

    // Applies the rule now; logs only when the policy changes.
    void updateActivationPolicy();
    ActivationPolicy activationPolicy() const { return policy_; }

    // Installs the window observers and the Escape filter on the application. Once.
    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed();
    bool applicationShouldHandleReopen();
    // Quit: noted and flushed; the program always terminates.
    void applicationShouldTerminate();
    void applicationWillTerminate();
    // The last step of quitting, after every queue's work and write: the log's notes (those made
    // while quitting too) reach the disk, then the clean-run marker goes.
    void endRun();
    // The Quit command: the should-terminate hook, then the event loop ends, after which the
    // program runs the will-terminate hook. Every quit path (menu, signal, session end) comes here.
    void terminate();
    // True once terminate() ran: the program is on its way out.
    bool isTerminating() const { return terminationRequested_; }
    // Runs the event loop until terminate(); returns at once when it already ran.
    int runEventLoop();

private:
    class ApplicationFilter;

    DiagnosticLog& log_;
    const HotkeyRecording& recording_;
    // The program starts as a tray-only agent, as its bundle declares.
    ActivationPolicy policy_ = ActivationPolicy::accessory;
    bool hasLoggedTerminationPolicy_ = false;
    bool terminationRequested_ = false;
    ApplicationFilter* filter_ = nullptr;
};

}  // namespace pellory
