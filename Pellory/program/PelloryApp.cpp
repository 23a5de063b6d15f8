#include "Pellory/program/PelloryApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>

#include "CoreKit/AppInfo.h"
#include "CoreKit/AppSettings.h"
#include "CoreKit/DiagnosticLog.h"
#include "CoreKit/Log.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/QtMainQueueDriver.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/program/Scenes.h"
#include "Pellory/program/SingleInstance.h"
#include "Pellory/settings/SettingsWindow.h"
#include "Pellory/ui/AppearanceController.h"
#include "PlatformKit/foundation/SystemVersion.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/QuitSignals.h"

namespace pellory {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

int runApplication(int argc, char** argv) {
    // Qt would abort with its own message; say what is wrong and what still works.
    if (!isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        std::fputs("Pellory needs a desktop session, but neither DISPLAY nor WAYLAND_DISPLAY is set. "
                   "Start it from your desktop, or run a probe such as --diagnose.\n",
                   stderr);
        return 1;
    }
    // Every way of ending (a signal, the desktop session, Quit) is the Quit command; a signal
    // during start-up waits on the main queue until the event loop runs.
    platform::onQuitSignal([] { AppDelegate::terminate(); });
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(AppInfo::displayName()));
    QApplication::setApplicationVersion(QString::fromStdString(AppInfo::version()));
    QGuiApplication::setDesktopFileName("com.veskor.pellory");
    // A tray utility: closing its last window never quits it.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    installQtMainQueueDriver();

    SingleInstance instance;
    if (instance.handOverToRunningInstance()) return 0;

    auto coordinator = AppCoordinator::create({nullptr, nullptr, std::nullopt, platform::operatingSystemVersion()});
    AppearanceController::apply(coordinator->settings()->appearance());
    coordinator->scheduleStart();

    Scenes scenes(ViewEnvironment::of(coordinator));
    instance.listen([] { AppDelegate::applicationShouldHandleReopen(); });
    AppDelegate::applicationDidFinishLaunching();

    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                     [](QSessionManager&) { AppDelegate::terminate(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     [coordinator] { AppDelegate::applicationWillTerminate(); });

    const int status = QApplication::exec();
    return status;
}

}  // namespace pellory
