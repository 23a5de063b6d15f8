#include "PlatformKitLinux/kde/PlasmaBackends.h"

#include <sys/stat.h>

#include <sstream>

#include "PlatformKit/foundation/Environment.h"
#include "PlatformKitLinux/kde/KGlobalAccelEventSystem.h"
#include "PlatformKitLinux/kde/KWinWindows.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

namespace pellory::platform::kde {

bool isPlasmaWayland(const std::optional<std::string>& currentDesktop, const std::optional<std::string>& sessionType,
                     const std::optional<std::string>& waylandDisplay) {
    if (!currentDesktop) return false;
    bool kde = false;
    std::istringstream names(*currentDesktop);
    for (std::string name; std::getline(names, name, ':');) kde = kde || name == "KDE";
    if (!kde) return false;
    if (sessionType && !sessionType->empty()) return *sessionType == "wayland";
    return waylandDisplay && !waylandDisplay->empty();
}

std::optional<RunningApplication> applicationOf(const LinuxWorkspace& workspace, const KWinWindow& window) {
    return workspace.application(window.pid, WindowClass{window.resourceName, window.resourceClass},
                                 window.desktopFileName.empty() ? std::nullopt : std::optional(window.desktopFileName));
}

std::expected<PlasmaBackends, std::string> plasmaBackends(KWinBus::Options options,
                                                          std::shared_ptr<LinuxWorkspace> workspace,
                                                          std::shared_ptr<SessionEvents> sessionEvents,
                                                          std::shared_ptr<EventSystem> devices, Keystrokes keystrokes) {
    if (!options.application)
        options.application = [workspace](const KWinWindow& window) { return applicationOf(*workspace, window); };
    auto application = options.application;
    auto bus = KWinBus::start(std::move(options));
    if (!bus) return std::unexpected(bus.error());
    auto numbers = (*bus)->windowNumbers();
    return PlasmaBackends{
        .bus = *bus,
        .accessibility = std::make_shared<KWinAccessibility>(*bus, numbers),
        .screens = std::make_shared<KWinScreens>(*bus),
        .workspace = std::make_shared<KWinWorkspace>(std::move(workspace), *bus, numbers, std::move(application)),
        .sessionEvents = std::make_shared<KWinSessionEvents>(std::move(sessionEvents), *bus),
        .events = std::make_shared<KGlobalAccelEventSystem>(*bus, std::move(devices), std::move(keystrokes.post),
                                                            std::move(keystrokes.whyNot),
                                                            std::move(keystrokes.awaitLetGo)),
    };
}

std::filesystem::path runtimeScriptFolder() {
    const auto runtime = environmentVariable("XDG_RUNTIME_DIR");
    const std::filesystem::path base =
        runtime && !runtime->empty() ? std::filesystem::path(*runtime) : std::filesystem::temp_directory_path();
    const auto folder = base / "pellory-kwin";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

}  // namespace pellory::platform::kde
