#include "netfilter/NetFilterProgram.h"

#include <atomic>
#include <iostream>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/process/QuitSignals.h"

namespace pellory::net {

void sayNetFilterLine(const std::string& line) {
    std::cout << line << std::endl;  // flushed: whoever started the filter waits for these lines
}

int runNetFilter(NetFilterProgramOptions options) {
    auto driver = std::make_shared<platform::WaitingMainQueueDriver>();
    platform::mainQueue().adoptCurrentThread();
    platform::mainQueue().setDriver(driver);

    if (!options.service.log) options.service.log = sayNetFilterLine;
    if (!options.provider.log) options.provider.log = options.service.log;
    auto ring = options.provider.ring ? options.provider.ring : std::make_shared<FlowRing>();
    options.provider.ring = ring;

    options.provider.tryHook = true;
    FilterProvider provider(std::move(options.provider));
    // The provider starts first, so the hello can say which source it runs.
    provider.startFilter();
    options.service.source = std::string(FilterProvider::sourceName(provider.source()));
    FilterService service(std::move(options.service));
    service.setFlows(ring);
    std::atomic<bool> done = false;
    platform::onQuitSignal([&done] {
        sayNetFilterLine("The network filter was asked to quit.");
        done = true;
    });
    // The program can connect before the first new flow is seen. With nothing to pin its clients
    // by, the filter goes on recording, unheard, as its log says.
    const auto listening = service.start();
    if (!listening && listening.error().kind == FilterService::StartFailure::Kind::socket) {
        std::cerr << listening.error().description << '\n';
        return 71;
    }
    if (listening) sayNetFilterLine("The network filter listens at " + service.socketPath().string() + ".");
    driver->runUntil([&done] { return done.load(); });
    provider.stopFilter();
    service.stop();
    sayNetFilterLine("The network filter exits.");
    return 0;
}

}  // namespace pellory::net
