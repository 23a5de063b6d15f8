#pragma once
// NotepadWindow(std::shared_ptr<Notepad> notepad, std::shared_ptr<AppSettings> settings,
//               std::shared_ptr<platform::Defaults> defaults, Shell& shell)
//
// Shows the scratch note in the presentation the settings ask for: a small window of its own, or
// a borderless panel under the tray icon that a click in another program hides. Both carry the
// identifier "pellory-notepad", so they count for the taskbar rule and the shell's Escape rule.
// The window remembers its frame in `defaults`; the panel is placed under the icon on every show.
// Main thread only.
//
// Escape belongs to the shell's rule, which knows when the key is wanted elsewhere (a modifier,
// a shortcut being recorded, text being composed) and closes the window; that close comes to
// hide() here, so Escape hides the note as hide() does in both presentations. Only the window
// manager's close button is a close of the window itself.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "CoreKit/settings/NotepadPresentation.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

class AppSettings;
class Notepad;
struct Shell;
namespace platform {
class Defaults;
}

class NotepadWindow {
public:
    static constexpr const char* identifier = "pellory-notepad";
    static constexpr QSize windowSize{460, 340};
    static constexpr QSize panelSize{340, 260};
    static constexpr double fadeSeconds = 0.12;
    static constexpr const char* frameAutosaveName = "pellory-notepad";
    static constexpr const char* frameDefaultsKey = "NSWindow Frame pellory-notepad";

    // `shell` must outlive the window.
    NotepadWindow(std::shared_ptr<Notepad> notepad, std::shared_ptr<AppSettings> settings,
                  std::shared_ptr<platform::Defaults> defaults, Shell& shell);
    ~NotepadWindow();
    NotepadWindow(const NotepadWindow&) = delete;
    NotepadWindow& operator=(const NotepadWindow&) = delete;

    // Shows the note in the current presentation, in front and with the keyboard focus; shown
    // again, it is placed again and brought forward.
    void show();
    // When the note is visible: saves it, orders it out and gives the focus back to the program
    // that was in front before. Otherwise nothing.
    void hide();
    // The user closed the window presentation: saves and stops watching for clicks away.
    void windowWillClose();

    // The panel built last, kept when hidden; null before the first show.
    QWidget* panel() const { return panel_; }
    bool isVisible() const { return panel_ && panel_->isVisible(); }
    std::optional<NotepadPresentation> builtAs() const { return builtAs_; }
    // Whether a click in another program would hide the note now.
    bool hasDismissMonitor() const { return dismissMonitor_ != nullptr; }
    const std::optional<platform::RunningApplication>& previousApp() const { return previousApp_; }

private:
    class Panel;
    class ClickAwayMonitor;

    QWidget* existingPanel(NotepadPresentation presentation);
    void stopWatchingForClicksAway();

    std::shared_ptr<Notepad> notepad_;
    std::shared_ptr<AppSettings> settings_;
    std::shared_ptr<platform::Defaults> defaults_;
    Shell& shell_;
    QPointer<QWidget> panel_;
    std::optional<NotepadPresentation> builtAs_;
    // What the activations' queue read, as the main thread last heard of it.
    std::optional<platform::RunningApplication> previousApp_;
    // Read and written on the activations' queue only.
    std::shared_ptr<std::optional<platform::RunningApplication>> previous_ =
        std::make_shared<std::optional<platform::RunningApplication>>();
    // Handing the front back waits for the desktop's answer, so it runs on a queue of its own.
    platform::Answers activations_{"com.veskor.pellory.notepad.activation", platform::Qos::userInitiated};
    std::unique_ptr<ClickAwayMonitor> dismissMonitor_;
    std::shared_ptr<platform::Cancellable> fade_;
    // Closures that reach back here hold this weakly and do nothing once the window is gone.
    std::shared_ptr<NotepadWindow*> alive_ = std::make_shared<NotepadWindow*>(this);
};

}  // namespace pellory
