#include "Pellory/program/PelloryApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/QtMainQueueDriver.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/program/Scenes.h"
#include "Pellory/program/SingleInstance.h"
#include "Pellory/ui/style/AppearanceController.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/foundation/SystemVersion.h"
#include "PlatformKit/process/QuitSignals.h"

namespace pellory {

PelloryApp::PelloryApp(AppCoordinator::Environment environment)
    : coordinator_(AppCoordinator::create(std::move(environment))) {
    AppearanceController::apply(coordinator_->settings()->appearance());
    coordinator_->scheduleStart();
    scenes_ = std::make_unique<Scenes>(ViewEnvironment::of(coordinator_));
    AppDelegate::applicationDidFinishLaunching();
    // Power-off quits the program, here. The Quit is queued, so every participant's power-off work
    // runs before it; joining after every subsystem, the will-terminate work is the first quit hook.
    coordinator_->addParticipant({
        .name = "program",
        .willPowerOff = [] { platform::mainQueue().async([] { AppDelegate::terminate(); }); },
        .quit = [] { AppDelegate::applicationWillTerminate(); },
    });
}

PelloryApp::~PelloryApp() { tearDown(); }

int PelloryApp::exec() {
    const int status = AppDelegate::runEventLoop();
    tearDown();
    return status;
}

void PelloryApp::tearDown() {
    if (hasTornDown_) return;
    hasTornDown_ = true;
    coordinator_->quit();
    // Windows and panels first: they show the coordinator's services.
    scenes_.reset();
    std::weak_ptr<AppCoordinator> weak = coordinator_;
    coordinator_.reset();
    if (!weak.expired())
        Log::core().fault("The coordinator outlived the program's windows; something still holds it at quit.");
}

int runApplication(int argc, char** argv) {
    // Qt would abort with its own message; say what is wrong and what still works.
    if (!platform::hasEnvironmentVariable("QT_QPA_PLATFORM") && !platform::hasEnvironmentVariable("DISPLAY") &&
        !platform::hasEnvironmentVariable("WAYLAND_DISPLAY")) {
        std::fputs(
            "Pellory needs a desktop session, but neither DISPLAY nor WAYLAND_DISPLAY is set. "
            "Start it from your desktop, or run a probe such as --diagnose.\n",
            stderr);
        return 1;
    }
    // Every way of ending (a signal, the end of the session, Quit) is the Quit command; a signal
    // during start-up is kept until the event loop would run, which then does not start.
    platform::onQuitSignal([] { AppDelegate::terminate(); });
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(AppInfo::displayName()));
    QApplication::setApplicationVersion(QString::fromStdString(AppInfo::version()));
    QGuiApplication::setDesktopFileName("com.veskor.pellory");
    // A tray utility: closing its last window never quits it.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    installQtMainQueueDriver();

    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Outcome::primary: break;
    case SingleInstance::Outcome::handedOver: return 0;
    case SingleInstance::Outcome::failed: std::fprintf(stderr, "%s\n", instance.failure().c_str()); return 1;
    }

    PelloryApp app({nullptr, nullptr, std::nullopt, platform::operatingSystemVersion()});
    if (instance.listen([] { AppDelegate::applicationShouldHandleReopen(); }))
        Log::core().info("Pellory is running; later launches reopen it through {public}",
                         instance.socketPath().string());
    // A session save is not the end of the session: nothing to do, the program keeps running.
    return app.exec();
}

}  // namespace pellory
