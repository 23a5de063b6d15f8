#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "CoreKit/system/AppInfo.h"
#include "FanKit/FanProbe.h"
#include "Pellory/Diagnostics.h"
#include "Pellory/program/CommandLine.h"
#include "Pellory/program/MouseRecorderSelfTest.h"
#include "Pellory/program/PasswordPrompt.h"
#include "Pellory/program/PelloryApp.h"
#include "Pellory/program/QtPlatformChoice.h"
#include "Pellory/program/SingleInstance.h"
#include "Pellory/wayland/LayerShell.h"
#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/desktop/DesktopAppearance.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/desktop/TrayWatcher.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/pasteboard/ClipboardReader.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/process/FreeMemory.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/auth/PamOwnerAuthentication.h"
#include "PlatformKitLinux/bundle/ExecutableBundle.h"
#include "PlatformKitLinux/desktop/GioDesktopSettings.h"
#include "PlatformKitLinux/desktop/PortalColorScheme.h"
#include "PlatformKitLinux/desktop/StatusNotifierWatch.h"
#include "PlatformKitLinux/desktop/ToolDesktopConfig.h"
#include "PlatformKitLinux/fans/HwmonSMCTransport.h"
#include "PlatformKitLinux/fans/HwmonTemperatureSensors.h"
#include "PlatformKitLinux/services/SystemdServices.h"
#include "PlatformKitLinux/updates/PackageKitUpdates.h"
#include "fanshared/FanHelperIdentity.h"

// Keep the build in step with CFBundleVersion in Info.plist.in.
PELLORY_DECLARE_CODE_IDENTITY("com.veskor.pellory", "1");

namespace {

// The fan probe over the real fans, die sensors and fan helper service.
int runFanProbe(pellory::Diagnostics::Report& report, const pellory::Diagnostics::FanProbe& request) {
    namespace platform = pellory::platform;
    pellory::FanProbe::Setup setup;
    setup.line = [&report](std::string_view text) { report.line(text); };
    setup.version = pellory::AppInfo::version();
    setup.build = pellory::AppInfo::build();
    setup.transport = [] { return platform::makeHwmonSMCTransport(); };
    setup.sensors = platform::hwmonTemperatureSensors();
    // The probe waits for the answer, but systemctl is never asked on the main thread.
    setup.helperStatus = [] {
        return pellory::Diagnostics::onWorkQueue("com.veskor.pellory.fan-probe", [] {
            return platform::systemServices()->service(pellory::FanHelperIdentity::unitName)->state();
        });
    };
    setup.bundle = pellory::FanHelperBundle::thisApp();
    // Nothing else runs while the probe waits: the helper holds the boost on its own.
    setup.waitASecond = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    return pellory::FanProbe::run(setup, request.boostSeconds, request.release);
}

}  // namespace

int main(int argc, char** argv) {
    // --help, --version and arguments the program does not take need no display, touch no file
    // and say nothing else: they are answered before any backend starts.
    const std::vector<std::string> arguments(argv, argv + argc);
    pellory::platform::keepAllocatorThresholds();
    // This thread is the main thread, whichever thread touches the main queue first.
    pellory::platform::mainQueue().adoptCurrentThread();
    const auto layout = pellory::platform::InstallLayout::current();
    pellory::platform::installMainBundle(std::make_shared<pellory::platform::ExecutableBundle>(layout.dataFolder()));
    // Without a named session bus, libdbus (Qt's tray icon) would fork a launcher from this
    // threaded process, and a child forked while another thread holds a lock never gets to exec:
    // name the bus sd-bus finds, in the runtime folder, whether or not one listens there.
    if (const auto runtime = pellory::platform::environmentVariable("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
        pellory::platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + *runtime + "/bus", false);
    // Before Qt reads it: the panels' windows become layer surfaces rather than toplevels. The
    // environment is written only here, before the first thread starts: getenv takes no lock, and
    // a setenv beside it may free the table another thread reads.
    pellory::LayerShell::prepare();
    if (auto answer = pellory::CommandLine::answer(
            arguments, pellory::AppInfo::displayName() + " " + pellory::AppInfo::versionString())) {
        std::fputs(answer->output.c_str(), stdout);
        std::fputs(answer->error.c_str(), stderr);
        return answer->status;
    }
    // A probe runs before anything of the normal application exists, and ends the process.
    const auto probe = pellory::Diagnostics::probeFromArguments(arguments);
    // What the backends log while they start would come before and inside the report: it follows it.
    if (probe && std::holds_alternative<pellory::Diagnostics::Diagnose>(*probe))
        pellory::Diagnostics::holdLogForReport();
    pellory::platform::install(pellory::platform::systemBackends());
    pellory::platform::installSelectionAccessibility(pellory::platform::systemSelectionAccessibility());
    // Where the compositor offers data control, the clipboard is followed through it, on GNOME
    // through the shell extension, elsewhere through Qt.
    // Qt's clipboard answers only on its own thread: reads from workers go to the window system.
    if (auto pasteboard = pellory::platform::compositorPasteboard(pellory::platform::workspace())) {
        pellory::platform::installPasteboard(pasteboard);
        pellory::platform::installClipboardReader(pasteboard->reader());
    } else {
        if (auto shell = pellory::platform::shellPasteboard()) pellory::platform::installPasteboard(shell);
        pellory::platform::installClipboardReader(pellory::platform::systemClipboardReader());
    }
    pellory::platform::installOwnerAuthentication(
        std::make_shared<pellory::platform::PamOwnerAuthentication>(pellory::askLoginPassword));
    pellory::platform::installPortalColorScheme(pellory::platform::PortalColorSchemeWatcher::start());
    pellory::platform::installDesktopSettings(std::make_shared<pellory::platform::GioDesktopSettings>());
    pellory::platform::installDesktopConfig(std::make_shared<pellory::platform::ToolDesktopConfig>());
    pellory::platform::installSystemServices(std::make_shared<pellory::platform::SystemdServices>(
        layout.unitFolder(), layout.systemProgram("pellory-services")));
    pellory::platform::installPackageUpdates(std::make_shared<pellory::platform::PackageKitUpdates>());

    if (probe)
        pellory::Diagnostics::run(
            *probe, {.mouseRecorderSelfTest = pellory::Diagnostics::runMouseRecorderSelfTest,
                     .ownerAuthentication = [] { return pellory::platform::PamOwnerAuthentication({}).availability(); },
                     .fanProbe = runFanProbe,
                     .runningBindings = [] { return pellory::SingleInstance::askRunningBindings(); }});
    // On Wayland, Qt's tray item registers with the watcher a tray or bar keeps on the session bus,
    // which may come after the program: it is followed, and the item made once it runs. Not where
    // no window can show, whose sentence is then the last thing said.
    if (const auto desktop = pellory::platform::runningDesktop();
        desktop.wayland && desktop.kind != pellory::platform::DesktopKind::gnome &&
        pellory::QtPlatformChoice::of(pellory::QtPlatformChoice::current()).canStart())
        pellory::platform::installTrayWatcher(pellory::platform::StatusNotifierWatch::follow());
    return pellory::runApplication(
        argc, argv, [] { return pellory::platform::makeHwmonSMCTransport(); },
        pellory::platform::hwmonTemperatureSensors());
}
