// PelloryFanHelper: the privileged fan helper, run by systemd as root. It serves the program's
// fan calls on its socket and hands the fans back on every way out.
//
//   PelloryFanHelper                  the real fans (hwmon), clients running the Pellory program
//                                     beside this executable, socket in /run/pellory
//   PelloryFanHelper --testing-sim FOLDER --testing-client EXECUTABLE
//                                     for the tests: simulated fans, the socket in FOLDER (owned
//                                     by the user running it), clients running EXECUTABLE
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/process/QuitSignals.h"
#include "PlatformKitLinux/fans/HwmonSMCTransport.h"
#include "PlatformKitLinux/fans/HwmonTemperatureSensors.h"
#include "fanhelper/FanHelperService.h"
#include "fanshared/FanHelperIdentity.h"
#include "fanshared/ThermalSensors.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

using namespace pellory;

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;  // flushed: the tests wait for these lines
}

struct Arguments {
    std::optional<std::filesystem::path> simFolder;
    std::optional<std::filesystem::path> client;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i + 1 >= args.size()) return std::nullopt;
        if (args[i] == "--testing-sim")
            arguments.simFolder = std::filesystem::path(args[++i]);
        else if (args[i] == "--testing-client")
            arguments.client = std::filesystem::path(args[++i]);
        else
            return std::nullopt;
    }
    if (arguments.simFolder.has_value() != arguments.client.has_value()) return std::nullopt;
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << "Usage: PelloryFanHelper [--testing-sim FOLDER --testing-client EXECUTABLE]. The arguments "
                     "given were not understood.\n";
        return 64;
    }

    auto driver = std::make_shared<platform::WaitingMainQueueDriver>();
    platform::mainQueue().adoptCurrentThread();
    platform::mainQueue().setDriver(driver);

    FanHelperService::Options options;
    std::filesystem::path client;
    std::shared_ptr<ThermalSensors> sensors;
    std::shared_ptr<platform::SimSMC> sim;
    if (arguments->simFolder) {
        sim = std::make_shared<platform::SimSMC>();
        sim->setFans({{1200, 6000, 1200, 1200, 0}, {1200, 6000, 1200, 1200, 0}});
        sim->setLoad(0.5);
        sim->setSpinRate(2500);
        auto simSensors = std::make_shared<platform::SimTemperatureSensors>();
        for (int core = 0; core < 4; ++core)
            simSensors->set({"sim/core" + std::to_string(core), "core " + std::to_string(core)}, 60.0 + core);
        sensors = std::make_shared<ThermalSensors>(simSensors);
        options.folder = *arguments->simFolder;
        options.testingFolderOwner = platform::ownUserID();
        options.engine.transport = sim;
        auto turn = std::make_shared<int>(0);
        options.afterTick = [sim, simSensors, turn](double seconds) {
            sim->step(seconds);
            // Keep the readings moving, as live sensors do, so they never look frozen.
            ++*turn;
            for (int core = 0; core < 4; ++core)
                simSensors->set({"sim/core" + std::to_string(core), "core " + std::to_string(core)},
                                sim->temperature() + core + (*turn % 2) * 0.25);
            std::string line = "The simulated fans run at";
            for (const auto& fan : sim->fans()) line += " " + std::to_string(static_cast<int>(fan.actual));
            say(line + " rpm.");
        };
        client = *arguments->client;
    } else {
        auto hwmon = std::make_shared<platform::HwmonSMCTransport>();
        options.engine.transport = hwmon;
        options.engine.restoreModes = [hwmon] { hwmon->restoreModes(); };
        sensors = std::make_shared<ThermalSensors>(platform::hwmonTemperatureSensors());
        options.folder = std::filesystem::path(FanHelperIdentity::socketPath).parent_path();
        const auto own = platform::ownExecutablePath();
        if (!own) {
            std::cerr << "The fan helper could not find its own executable, so it cannot tell which program to "
                         "serve.\n";
            return 70;
        }
        client = own->parent_path() / "Pellory";
    }
    options.socketName = std::filesystem::path(FanHelperIdentity::socketPath).filename();
    options.engine.dieTemperatures = [sensors] {
        std::vector<double> celsius;
        for (const auto& reading : sensors->read()) celsius.push_back(reading.celsius);
        return celsius;
    };
    options.engine.cdhash = CodeIdentity::ownCDHash();
    const auto clientHash = CodeIdentity::cdHash(client);
    if (!clientHash) {
        std::cerr << "The fan helper could not read the program at " << client.string()
                  << ", so it would serve no one; it exits.\n";
        return 70;
    }
    options.checkClient = PeerChecks::clientsRunning({clientHash, std::nullopt}, "the Pellory program");
    std::atomic<bool> done = false;
    options.onExit = [&done] { done = true; };
    options.log = [](const std::string& line) { say(line); };

    auto service = FanHelperService::start(std::move(options));
    if (!service) {
        std::cerr << service.error() << '\n';
        return 71;
    }
    platform::onQuitSignal([&] {
        say("The fan helper was asked to quit.");
        (*service)->handBack();
        done = true;
    });
    say("The fan helper listens at " + (*service)->socketPath().string() + ".");
    driver->runUntil([&done] { return done.load(); });
    service->reset();
    say("The fan helper exits.");
    return 0;
}
