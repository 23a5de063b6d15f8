#pragma once
// The settings window: made by the open-settings action, brought forward by raise(), kept
// resizable with its remembered frame. The program's scenes own one. Main thread only.
#include <QPointer>
#include <QString>
#include <memory>

#include "Pellory/app/ViewEnvironment.h"
#include "PlatformKit/dispatch/Clock.h"

class QWidget;

namespace pellory::platform {
class Defaults;
}

namespace pellory {

class SettingsWindow {
public:
    static constexpr const char* identifier = "pellory-settings";
    static constexpr const char* title = "Pellory Settings";
    // The frame is remembered under this name, in the preferences key the platform uses for it.
    static constexpr const char* frameAutosaveName = "pellory-settings";
    static constexpr const char* frameDefaultsKey = "NSWindow Frame pellory-settings";

    static constexpr int minimumWidth = 680;
    static constexpr int minimumHeight = 420;
    static constexpr int contentMinimumHeight = 380;
    static constexpr int maximumLength = 100000;
    // A maximum width or height below this counts as taken back.
    static constexpr int restoreThreshold = 50000;

    // The window is built from `environment` (its shell's log takes the window's notes) and keeps
    // its frame in `defaults`.
    SettingsWindow(ViewEnvironment environment, std::shared_ptr<platform::Defaults> defaults);
    // Deletes the window.
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // The open-settings action: makes the window when there is none, and shows it.
    void open();
    // Finds the window and brings it forward, trying again on later main-queue turns while it
    // does not exist yet, at most attemptsRemaining more times.
    void raise(int attemptsRemaining);
    // The first top-level window whose identifier is "pellory-settings", or null.
    static QWidget* window();
    // Shows the tab with this title (for example "Clipboard") when the window has it.
    void selectTab(const QString& title);
    // Shows where the update check answers: General, on its System segment.
    void showUpdates();
    // Deletes the window; the next open() makes a new one.
    void destroyWindow();

    // A closed window, its panes with it, is deleted once it has stayed closed this long, and its
    // freed memory given back: a program at rest holds no settings it does not show. The next
    // open() makes it again, on the tab it showed.
    static constexpr platform::Duration closedWindowLifetime = std::chrono::seconds(30);
    // The window's memory and the code it ran are given back this long after it went.
    static constexpr platform::Duration giveBackAfter = std::chrono::seconds(5);

private:
    class Window;
    class UpdateWatcher;
    void note(const std::string& message);
    void configure(QWidget* window);
    void reassert(QWidget* window);
    void keepConfigured(QWidget* window);
    void releaseWhenClosed();
    void releaseIfClosed();

    ViewEnvironment environment_;
    std::shared_ptr<platform::Defaults> defaults_;
    // The window whose updates are watched; one for the life of that window.
    QPointer<QWidget> watching_;
    bool reportedStripping_ = false;
    // The tab the last deleted window showed.
    int lastTab_ = 0;
    std::shared_ptr<platform::Cancellable> release_;
    // Tasks queued on the main queue check it, so none runs after the object is gone.
    std::shared_ptr<SettingsWindow*> alive_;
};

}  // namespace pellory
