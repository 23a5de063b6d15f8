// Serves a folder with the program's own web server until killed, for loading it from outside:
//   PelloryServeFolder FOLDER PORT
// Prints "ready" once the listener is up, or the failure and exits 1.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "WebServerKit/StaticFileServer.h"

int main(int argc, char** argv) {
    using namespace pellory;
    if (argc != 3) {
        std::fprintf(stderr, "Usage: PelloryServeFolder FOLDER PORT\n");
        return 2;
    }
    platform::mainQueue().adoptCurrentThread();
    auto driver = std::make_shared<platform::WaitingMainQueueDriver>();
    platform::mainQueue().setDriver(driver);

    StaticFileServer server;
    server.start(std::filesystem::path(argv[1]), static_cast<std::uint16_t>(std::atoi(argv[2])), false);
    driver->runUntil([&] { return !std::holds_alternative<StaticFileServer::Stopped>(server.state()); });
    if (const auto* failed = std::get_if<StaticFileServer::Failed>(&server.state())) {
        std::fprintf(stderr, "%s\n", failed->message.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    driver->runUntil([] { return false; });
}
