#pragma once
// The program's own objects beside the coordinator, each made once and handed to whoever needs
// it: the diagnostic log, the application delegate, whether a shortcut is being recorded, where
// the tray item sits, the toast under it, the appearance and what brings a window to the user.
// PelloryApp owns the program's one; tests make their own. Main thread only; goes before the Qt
// application object.
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/WindowPresenter.h"
#include "Pellory/ui/icons/MenuBarIcon.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/AppearanceController.h"

namespace pellory {

class DiagnosticLog;

struct Shell {
    // `log` must outlive the shell.
    explicit Shell(DiagnosticLog& log)
        : log(log), delegate(log, recording), toast(menuBarIcon), appearance(log), presenter(log) {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    DiagnosticLog& log;
    HotkeyRecording recording;
    AppDelegate delegate;
    MenuBarIcon menuBarIcon;
    Toast toast;
    AppearanceController appearance;
    WindowPresenter presenter;
};

}  // namespace pellory
