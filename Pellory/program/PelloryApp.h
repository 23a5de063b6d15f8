#pragma once
// The running application: the shell's own objects, the coordinator, the tray item and the
// scenes, built once by main after no probe flag was found, and torn down in order when the
// program quits.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory::platform {
class Defaults;
}

namespace pellory {

class DiagnosticLog;
class Scenes;

class PelloryApp {
public:
    // What the process supplies; tests pass their own store and bindings file.
    struct Options {
        std::shared_ptr<platform::Defaults> defaults;       // null: Defaults::standard()
        std::optional<std::filesystem::path> mappingsFile;  // none: the store's default document
        std::string systemVersion;                          // for the launch line
        // The fans and die sensors; unset, the computer has neither.
        FanMonitor::TransportFactory fanTransport;
        std::shared_ptr<platform::TemperatureSensors> dieSensors;
    };

    // Needs the Qt application object; `log` is the program's diagnostic log and outlives it.
    // Builds the shell and the coordinator, applies the appearance, schedules the start, shows
    // the scenes and joins the lifecycle: power-off quits the program.
    PelloryApp(DiagnosticLog& log, Options options);
    // Tears down as exec() does when it was never run.
    ~PelloryApp();
    PelloryApp(const PelloryApp&) = delete;
    PelloryApp& operator=(const PelloryApp&) = delete;

    // Runs the event loop until the program quits, then the coordinator's quit (the will-terminate
    // work first), then closes every window and panel and releases the coordinator: all before the
    // Qt application object goes. Returns the process status.
    int exec();

    Shell& shell() { return shell_; }
    // The one owner's coordinator; empty once torn down.
    const std::shared_ptr<AppCoordinator>& coordinator() const { return coordinator_; }
    // Null once torn down.
    Scenes* scenes() { return scenes_.get(); }

private:
    void tearDown();

    // First, so it goes last: the coordinator and the scenes use it to the end.
    Shell shell_;
    std::shared_ptr<AppCoordinator> coordinator_;
    platform::ScopedConnection passKeysWhileRecording_;
    std::unique_ptr<Scenes> scenes_;
    // Tasks queued on the main queue check it, so none runs after the program is gone.
    std::shared_ptr<PelloryApp*> alive_ = std::make_shared<PelloryApp*>(this);
    bool hasTornDown_ = false;
};

// Runs the application until it quits, over these fans and die sensors; returns the process status.
int runApplication(int argc, char** argv, FanMonitor::TransportFactory fanTransport = {},
                   std::shared_ptr<platform::TemperatureSensors> dieSensors = nullptr);

}  // namespace pellory
