#pragma once
// The one rule for a window the program opens on the user's asking (the settings, the note's
// window, the vault, the welcome): it comes to the user. Qt's own request (show, raise, activate)
// is refused or ignored by most desktops when the asking came through a shortcut or the tray rather
// than a click in our own window, so the desktop is then asked its own way
// (`platform::Workspace::bringOwnWindowForward`), off the main thread. Owned by the shell; main
// thread only.
#include <memory>

class QWidget;

namespace pellory {

namespace platform {
class Answers;
}

class DiagnosticLog;

class WindowPresenter {
public:
    explicit WindowPresenter(DiagnosticLog& log);
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // Shows the window, out of its minimised state, raised and active, on the workspace the user
    // is on. A panel of the layer shell is no window the desktop lists, and stays Qt's alone.
    void bringForward(QWidget& window);
    // Qt's part alone: shown, out of its minimised state, raised and asked to be active. For a
    // window with no presenter at hand (in view tests).
    static void showRaised(QWidget& window);

private:
    DiagnosticLog& log_;
    // Made at the first request: most runs open no window.
    std::unique_ptr<platform::Answers> answers_;
};

}  // namespace pellory
