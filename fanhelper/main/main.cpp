// PelloryFanHelper: the privileged fan helper, run by systemd as root. It drives the machine's
// fans through hwmon, serves the Pellory program of its own install on its socket in
// /run/pellory, keeps its journal in /var/lib/pellory, hands the fans back before the machine
// sleeps, and hands them back on every way out. systemd starts it on demand through its socket
// unit, handing it the listening socket; started by hand, it makes its own. It takes no arguments.
#include <algorithm>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/ipc/ServiceManagerSocket.h"
#include "PlatformKitLinux/fans/HwmonSMCTransport.h"
#include "PlatformKitLinux/fans/HwmonTemperatureSensors.h"
#include "PlatformKitLinux/session/LogindSessionEvents.h"
#include "fanhelper/FanHelperJournal.h"
#include "fanhelper/FanHelperProgram.h"
#include "fanshared/FanHelperIdentity.h"
#include "fanshared/ThermalSensors.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

// The record the program's pin checks beside the helper's digest.
PELLORY_DECLARE_CODE_IDENTITY("com.veskor.pellory.fanhelper", "1");

using namespace pellory;

int main(int argc, char**) {
    if (argc > 1) {
        std::cerr << "Usage: PelloryFanHelper. The fan helper takes no arguments.\n";
        return 64;
    }

    FanHelperService::Options options;
    // First, before anything starts a thread: the socket systemd hands a helper it starts on demand.
    auto handed = platform::takeServiceManagerSocket();
    if (!handed) {
        std::cerr << handed.error() << '\n';
        return 71;
    }
    options.listeningSocket = *handed;
    auto hwmon = std::make_shared<platform::HwmonSMCTransport>();
    options.engine.transport = hwmon;
    options.engine.restoreModes = [hwmon] { hwmon->restoreModes(); };
    // The watchdog hands back from its own thread while the main thread may be inside the
    // transport, so it works from a copy of the modes, refreshed on every step.
    struct Modes {
        std::mutex mutex;
        std::map<std::filesystem::path, int> original;
    };
    auto modes = std::make_shared<Modes>();
    options.onProgress = [hwmon, modes](bool) {
        auto original = hwmon->originalModes();
        std::lock_guard lock(modes->mutex);
        modes->original = std::move(original);
    };
    auto watchdogHandBack = [modes] {
        std::map<std::filesystem::path, int> original;
        {
            std::lock_guard lock(modes->mutex);
            original = modes->original;
        }
        platform::HwmonSMCTransport::handBackModes(original);
    };
    auto sensors = std::make_shared<ThermalSensors>(platform::hwmonTemperatureSensors());
    options.engine.dieTemperatures = [sensors] {
        std::vector<double> celsius;
        for (const auto& reading : sensors->read()) celsius.push_back(reading.celsius);
        // A sensor found but silent counts against the boost.
        celsius.resize(std::max(celsius.size(), sensors->knownCount()), std::numeric_limits<double>::quiet_NaN());
        return celsius;
    };
    options.engine.journalFolder = FanHelperJournal::defaultFolder;
    options.engine.cdhash = CodeIdentity::ownCDHash();
    options.folder = std::filesystem::path(FanHelperIdentity::socketPath).parent_path();
    options.socketName = std::filesystem::path(FanHelperIdentity::socketPath).filename();
    options.sessionEvents = std::make_shared<platform::LogindSessionEvents>(
        std::nullopt, platform::LogindSessionEvents::Inhibitor{"Pellory fan helper",
                                                               "Handing the fans back before the machine sleeps"});

    const auto own = platform::ownExecutablePath();
    if (!own) {
        std::cerr << "The fan helper could not find its own executable, so it cannot tell which program to serve.\n";
        return 70;
    }
    const auto client = platform::InstallLayout::ofSystemProgramIn(own->parent_path()).program();
    const auto clientHash = CodeIdentity::cdHash(client);
    if (!clientHash) {
        std::cerr << "The fan helper could not read the program at " << client.string()
                  << ", so it would serve no one; it exits.\n";
        return 70;
    }
    // The program's file belongs to whoever installed it; a file of root's leaves the update to root.
    if (const auto place = platform::placeOfFile(client)) options.installOwner = place->owner;
    options.checkClient = PeerChecks::clientsRunning(
        {clientHash, std::nullopt, PeerChecks::pinFile(client).value_or(PeerChecks::PinnedFile{})}, "the Pellory program");
    return runFanHelper(std::move(options), std::move(watchdogHandBack));
}
