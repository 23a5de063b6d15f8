#pragma once
// Owns the first-run window: builds it on the first show, brings it back on later ones, and
// forgets it once it closes. The owner keeps the controller for the life of the program and
// destroys it before the QApplication. Main thread only.
#include <memory>

class QWidget;

namespace pellory {

class AppCoordinator;
class AppDelegate;
class WelcomeView;
class WindowPresenter;

class WelcomeWindowController {
public:
    // Tells `delegate`, which outlives the controller, whenever the window shows or closes; the
    // window comes to the user through `presenter` (which outlives it too), or Qt alone without one.
    explicit WelcomeWindowController(AppDelegate& delegate, WindowPresenter* presenter = nullptr);
    ~WelcomeWindowController();
    WelcomeWindowController(const WelcomeWindowController&) = delete;
    WelcomeWindowController& operator=(const WelcomeWindowController&) = delete;

    // Opens the window centred on the screen under the pointer, or brings the open one back
    // there; the open one keeps its step. Brought to the user (raised, focused, on their
    // workspace) only when `byUser`.
    void show(AppCoordinator& coordinator, bool byUser = true);

    // The open window (objectName "pellory-welcome"), or null.
    QWidget* window() const;
    WelcomeView* view() const;

    // The window is closing, by Done, its close button or Escape: it is forgotten.
    void windowWillClose();

private:
    struct State;
    AppDelegate& delegate_;
    WindowPresenter* presenter_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory
