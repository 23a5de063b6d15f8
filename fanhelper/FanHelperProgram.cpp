#include "fanhelper/FanHelperProgram.h"

#include <atomic>
#include <iostream>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/process/QuitSignals.h"

namespace pellory {

void sayFanHelperLine(const std::string& line) {
    std::cout << line << std::endl;  // flushed: the tests wait for these lines
}

int runFanHelper(FanHelperService::Options options) {
    auto driver = std::make_shared<platform::WaitingMainQueueDriver>();
    platform::mainQueue().adoptCurrentThread();
    platform::mainQueue().setDriver(driver);

    std::atomic<bool> done = false;
    options.onExit = [&done] { done = true; };
    if (!options.log) options.log = sayFanHelperLine;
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
    sayFanHelperLine("The fan helper listens at " + (*service)->socketPath().string() + ".");
    driver->runUntil([&done] { return done.load(); });
    service->reset();
    sayFanHelperLine("The fan helper exits.");
    return 0;
}

}  // namespace pellory
