#pragma once
// The settings window: made by the open-settings action, brought forward by raise(), kept
// resizable with its remembered frame. Main thread only.
#include <QString>
#include <memory>

#include "Pellory/app/ViewEnvironment.h"

class QWidget;

namespace pellory::platform {
class Defaults;
}

namespace pellory {

class DiagnosticLog;

namespace SettingsWindow {

inline constexpr const char* identifier = "pellory-settings";
inline constexpr const char* title = "Pellory Settings";
// The frame is remembered under this name, in the preferences key the platform uses for it.
inline constexpr const char* frameAutosaveName = "pellory-settings";
inline constexpr const char* frameDefaultsKey = "NSWindow Frame pellory-settings";

inline constexpr int minimumWidth = 680;
inline constexpr int minimumHeight = 420;
inline constexpr int contentMinimumHeight = 380;
inline constexpr int maximumLength = 100000;
// A maximum width or height below this counts as taken back.
inline constexpr int restoreThreshold = 50000;

// The environment the open-settings action builds its window from; set once by the program.
void setEnvironment(ViewEnvironment environment);
// The open-settings action: makes the window when there is none, and shows it.
void open();
// Finds the window and brings it forward, trying again on later main-queue turns while it
// does not exist yet, at most attemptsRemaining more times.
void raise(int attemptsRemaining);
// The first top-level window whose identifier is "pellory-settings", or null.
QWidget* window();
// Shows the tab with this title (for example "Clipboard") when the window has it.
void selectTab(const QString& title);
// Deletes the window (at quit, and between tests); the next open() makes a new one.
void destroyWindow();

// Where the window's notes go and where its frame is kept; null restores the program's own
// (DiagnosticLog::shared(), Defaults::standard()).
void setDiagnosticLog(DiagnosticLog* log);
DiagnosticLog& diagnosticLog();
void setDefaults(std::shared_ptr<platform::Defaults> defaults);

}  // namespace SettingsWindow

}  // namespace pellory
