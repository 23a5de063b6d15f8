#include "Pellory/app/WindowPresenter.h"

#include <QGuiApplication>
#include <QWidget>
#include <string>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "Pellory/wayland/LayerShell.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

WindowPresenter::WindowPresenter(DiagnosticLog& log) : log_(log) {}

WindowPresenter::~WindowPresenter() = default;

void WindowPresenter::showRaised(QWidget& window) {
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void WindowPresenter::bringForward(QWidget& window) {
    showRaised(window);
    if (LayerShell::isAdopted(window)) return;
    platform::OwnWindow own{window.windowTitle().toStdString(), 0};
    // Only X11 names a client's window to others.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) own.nativeWindow = window.winId();
    if (own.title.empty() && own.nativeWindow == 0) return;
    if (!answers_) answers_ = std::make_unique<platform::Answers>("window presenter", platform::Qos::userInitiated);
    answers_->ask([own, workspace = platform::workspace()] { return workspace->bringOwnWindowForward(own); },
                  [this, title = window.objectName().toStdString()](bool done) {
                      if (done) {
                          Log::core().debug("The desktop brought {public} to the user", title);
                          return;
                      }
                      log_.note("window", "the desktop did not bring " + title + " forward");
                  });
}

}  // namespace pellory
