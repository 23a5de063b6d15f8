#include "Pellory/program/PelloryApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "NetKit/ExtensionFlowSource.h"
#include "Pellory/RunningBindings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/InputEnginesWiring.h"
#include "Pellory/app/QtMainQueueDriver.h"
#include "Pellory/app/QtPasteboard.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/program/QtPlatformChoice.h"
#include "Pellory/program/Scenes.h"
#include "Pellory/program/SingleInstance.h"
#include "Pellory/program/StallWalk.h"
#include "Pellory/tweaks/TweakToggle.h"
#include "Pellory/ui/style/ImageReadingWarmup.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/desktop/DesktopAppearance.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/foundation/SystemVersion.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/process/FreeMemory.h"
#include "PlatformKit/process/ProcessTable.h"
#include "PlatformKit/process/QuitSignals.h"
#include "TweakKit/Tweaks.h"

namespace pellory {

namespace {
// How long quit waits, in all, for work still running.
constexpr auto quitWorkLimit = std::chrono::seconds(10);
// By then the start's windows, services and first readings are done.
constexpr auto startSettledAfter = std::chrono::seconds(30);
}  // namespace

PelloryApp::PelloryApp(DiagnosticLog& log, Options options) : shell_(log) {
    // Tweak changes and relaunches are noted in the program's log while it runs.
    Tweaks::install(std::make_shared<TweakHost>(&log));
    // KDE's and Xfce's settings are read once now, so the first menu and tab show them.
    readTweakStores();
    auto defaults = options.defaults ? std::move(options.defaults) : platform::Defaults::standard();
    coordinator_ = AppCoordinator::create(
        {.defaults = defaults,
         .diagnostics = log,
         .toast = shell_.toast,
         .mappingsFile = std::move(options.mappingsFile),
         .systemVersion = std::move(options.systemVersion),
         .fanTransport = std::move(options.fanTransport),
         .dieSensors = std::move(options.dieSensors),
         // The filter program beside this one, pinned by its digest.
         .flowExtensionSource =
             [&log] {
                 return std::make_shared<net::ExtensionFlowSource>(2, net::ExtensionFlowSource::Link::bundled(&log));
             },
         .filterHello =
             [] { return net::ExtensionFlowSource::answersHello(net::ExtensionFlowSource::Link::bundled()); }});
    shell_.appearance.follow(coordinator_->settings());
    shell_.appearance.followDesktop(platform::currentDesktopAppearance().configHome);
    passKeysWhileRecording_ = passKeysWhileRecording(coordinator_->inputEngines()->hotkeys(), shell_.recording);
    coordinator_->scheduleStart();
    scenes_ = std::make_unique<Scenes>(ViewEnvironment::of(coordinator_, shell_), std::move(defaults));
    shell_.delegate.applicationDidFinishLaunching();
    // A quit waits for the keychain writes on their way, the loop still running meanwhile.
    shell_.delegate.beforeExit = [coordinator =
                                      std::weak_ptr<AppCoordinator>(coordinator_)](std::function<void()> proceed) {
        if (auto running = coordinator.lock())
            running->settleWrites(std::move(proceed));
        else
            proceed();
    };
    // Power-off quits the program, here. The Quit is queued, so every participant's power-off work
    // runs before it; joining after every subsystem, the will-terminate work is the first quit hook.
    coordinator_->addParticipant({
        .name = "program",
        .willPowerOff =
            [alive = std::weak_ptr<PelloryApp*>(alive_)] {
                platform::mainQueue().async([alive] {
                    if (auto app = alive.lock()) (*app)->shell_.delegate.terminate();
                });
            },
        .quit =
            [alive = std::weak_ptr<PelloryApp*>(alive_)] {
                if (auto app = alive.lock()) (*app)->shell_.delegate.applicationWillTerminate();
            },
    });
}

PelloryApp::~PelloryApp() {
    tearDown();
    Tweaks::install(nullptr);
}

int PelloryApp::exec() {
    const int status = shell_.delegate.runEventLoop();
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
    // Before the toolkit goes, no work of ours may still run: reads not started are dropped, the
    // writes (the file writer's saves, the keyring's, the services' last saves at quit) are waited
    // for, bounded so a stuck keyring cannot hold the program.
    const auto finished = platform::finishWork(quitWorkLimit);
    if (!finished.complete()) {
        std::string names;
        for (const auto& name : finished.givenUp) names += (names.empty() ? "" : ", ") + name;
        shell_.log.note("shutdown", "gave up waiting for " + names + " after 10 seconds");
    }
    shell_.delegate.endRun();
}

int runApplication(int argc, char** argv, FanMonitor::TransportFactory fanTransport,
                   std::shared_ptr<platform::TemperatureSensors> dieSensors) {
    // Qt would abort with its own message; say what is wrong and what still works.
    const auto platformChoice = QtPlatformChoice::of(QtPlatformChoice::current());
    if (!platformChoice.canStart()) {
        std::fprintf(stderr, "%s\n", platformChoice.problem().c_str());
        return 1;
    }
    // The main thread answers the user: on a busy machine it should not wait long for a core.
    platform::applyQosToCurrentThread(platform::Qos::userInteractive);
    // The program's one diagnostic log, handed to everything that notes; it outlives the rest.
    DiagnosticLog log(DiagnosticLog::defaultDirectory());
    // Every way of ending (a signal, the end of the session, Quit) is the Quit command; a signal
    // during start-up is kept until the event loop would run, which then does not start.
    struct QuitRoute {
        AppDelegate* delegate = nullptr;
        bool requested = false;
    };
    auto route = std::make_shared<QuitRoute>();
    platform::onQuitSignal([route] {
        if (route->delegate)
            route->delegate->terminate();
        else
            route->requested = true;
    });
    // The platform goes on the command line rather than into the environment, so the programs
    // Pellory starts choose their own.
    std::vector<char*> arguments(argv, argv + argc);
    std::string platformFlag = "-platform";
    std::string platforms = platformChoice.platforms();
    if (!platforms.empty()) arguments.insert(arguments.begin() + 1, {platformFlag.data(), platforms.data()});
    arguments.push_back(nullptr);
    int argumentCount = static_cast<int>(arguments.size()) - 1;
    QtPlatformChoice::watchStart(platforms.empty() ? platform::environmentVariable("QT_QPA_PLATFORM").value_or("")
                                                   : platforms);
    QApplication application(argumentCount, arguments.data());
    QtPlatformChoice::endWatch();
    Log::core().info("Pellory shows its windows through Qt's {public} platform",
                     QGuiApplication::platformName().toStdString());
    QApplication::setApplicationName(QString::fromStdString(AppInfo::displayName()));
    QApplication::setApplicationVersion(QString::fromStdString(AppInfo::version()));
    QGuiApplication::setDesktopFileName("com.veskor.pellory");
    installQtMainQueueDriver();
    // The clipboard history reads the clipboard from its construction on. A compositor's data
    // control, installed at start, goes before Qt's clipboard.
    if (!platform::installedPasteboard()) platform::installPasteboard(std::make_shared<QtPasteboard>());

    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Outcome::primary: break;
    case SingleInstance::Outcome::handedOver: std::fprintf(stderr, "%s\n", SingleInstance::handedOverText); return 0;
    case SingleInstance::Outcome::failed: std::fprintf(stderr, "%s\n", instance.failure().c_str()); return 1;
    }
    // Only the copy that holds the claim takes over, binds or releases what lives in the compositor.
    platform::events()->claimCompositorState();
    // It alone clears what a save cut short left in the program's folders, keeping what a save of
    // the last minute may still be writing.
    platform::GlobalQueue::shared(platform::Qos::utility).async([] {
        for (const auto& folder : {platform::files::supportDirectory(), platform::files::configDirectory()})
            if (const auto removed = platform::files::removeStaleTemporaries(folder, std::chrono::minutes(1)))
                Log::core().info("Removed {public} temporary files a save cut short had left in {public}", removed,
                                 folder.string());
    });
    warmImageReading();

    // The stalls benchmark's watch and walk, only when asked for: the watch times the building too.
    const auto stallWalkFolder = StallWalk::requested();
    std::unique_ptr<StallWatch> stallWatch;
    if (stallWalkFolder)
        stallWatch = std::make_unique<StallWatch>(
            "start: building the program", [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    PelloryApp app(log, {.defaults = nullptr,
                         .mappingsFile = std::nullopt,
                         .systemVersion = platform::operatingSystemVersion(),
                         .fanTransport = std::move(fanTransport),
                         .dieSensors = std::move(dieSensors)});
    AppDelegate& delegate = app.shell().delegate;
    // A tray utility: closing its last window never quits it.
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    route->delegate = &delegate;
    if (route->requested) delegate.terminate();
    const auto describeBindings = [&app] {
        const auto& coordinator = app.coordinator();
        if (!coordinator || !coordinator->store()) return std::string();
        return RunningBindings::of(platform::currentProcessId(), coordinator->store()->mappings()).encoded();
    };
    if (instance.listen([&delegate] { delegate.applicationShouldHandleReopen(); }, describeBindings))
        Log::core().info("Pellory is running; later launches reopen it through {public}",
                         instance.socketPath().string());
    std::unique_ptr<StallWalk> stallWalk;
    if (stallWatch) stallWalk = std::make_unique<StallWalk>(app, *stallWatch, *stallWalkFolder);
    // Once the start has settled, the code and tables only it used stop counting as the program's
    // memory; what the program uses later comes back from the file cache at its first use.
    const auto release = platform::GlobalQueue::shared(platform::Qos::utility).asyncAfter(startSettledAfter, [] {
        const auto bytes = platform::releaseReadOnlyFilePages();
        Log::core().info("Gave back the mappings of {public} MB of code and read-only data the start used.",
                         bytes / (1 << 20));
    });
    // A session save is not the end of the session: nothing to do, the program keeps running.
    const int status = app.exec();
    release->cancel();
    route->delegate = nullptr;
    return status;
}

}  // namespace pellory
