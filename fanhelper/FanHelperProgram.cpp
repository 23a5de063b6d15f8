#include "fanhelper/FanHelperProgram.h"

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/ipc/ServiceManagerSocket.h"
#include "PlatformKit/process/QuitSignals.h"
#include "fanhelper/FanHelperWatchdog.h"

namespace pellory {

void sayFanHelperLine(const std::string& line) {
    std::cout << line << std::endl;  // flushed: the tests wait for these lines
}

namespace {
// A failure, so that systemd starts the helper again and the new start finds the fans on its journal.
constexpr int stalledExitStatus = 70;
}  // namespace

int runFanHelper(FanHelperService::Options options, std::function<void()> watchdogHandBack) {
    // Before any thread starts: taking the socket clears systemd's variables from the environment.
    // A program that starts threads before this takes it itself, first.
    if (!options.listeningSocket) {
        auto handed = platform::takeServiceManagerSocket();
        if (!handed) {
            std::cerr << handed.error() << '\n';
            return 71;
        }
        options.listeningSocket = *handed;
    }
    const bool onDemand = options.listeningSocket.has_value();
    auto driver = std::make_shared<platform::WaitingMainQueueDriver>();
    platform::mainQueue().adoptCurrentThread();
    platform::mainQueue().setDriver(driver);
    // No window waits on this loop: it records a fan in its journal, on disk, before touching it.
    platform::setMainThreadWaitHandler([](std::string_view) {});

    std::atomic<bool> done = false;
    options.onExit = [&done] { done = true; };
    if (!options.log) options.log = sayFanHelperLine;
    FanHelperWatchdog watchdog({std::move(watchdogHandBack), [] { std::_Exit(stalledExitStatus); }, options.log});
    options.onProgress = [&watchdog, next = std::move(options.onProgress)](bool holding) {
        if (next) next(holding);
        watchdog.progress(FanHelperWatchdog::steadyNow(), holding);
    };
    watchdog.start();
    auto service = FanHelperService::start(std::move(options));
    if (!service) {
        std::cerr << service.error() << '\n';
        return 71;
    }
    platform::onQuitSignal([&] {
        sayFanHelperLine("The fan helper was asked to quit.");
        (*service)->handBack();
        done = true;
    });
    sayFanHelperLine("The fan helper listens at " + (*service)->socketPath().string() +
                     (onDemand ? ", on the socket systemd handed it." : "."));
    driver->runUntil([&done] { return done.load(); });
    service->reset();
    watchdog.stop();
    sayFanHelperLine("The fan helper exits.");
    return 0;
}

}  // namespace pellory
