#pragma once
// The running application: the coordinator, the tray item and the scenes, built once by main
// after no probe flag was found, and torn down in order when the program quits.
#include <memory>

#include "Pellory/app/AppCoordinator.h"

namespace pellory {

class Scenes;

class PelloryApp {
public:
    // Needs the Qt application object. Builds the coordinator, applies the appearance, schedules
    // the start, shows the scenes and joins the lifecycle: power-off quits the program.
    explicit PelloryApp(AppCoordinator::Environment environment);
    // Tears down as exec() does when it was never run.
    ~PelloryApp();
    PelloryApp(const PelloryApp&) = delete;
    PelloryApp& operator=(const PelloryApp&) = delete;

    // Runs the event loop until the program quits, then the coordinator's quit (the will-terminate
    // work first), then closes every window and panel and releases the coordinator: all before the
    // Qt application object goes. Returns the process status.
    int exec();

    // The one owner's coordinator; empty once torn down.
    const std::shared_ptr<AppCoordinator>& coordinator() const { return coordinator_; }
    // Null once torn down.
    Scenes* scenes() { return scenes_.get(); }

private:
    void tearDown();

    std::shared_ptr<AppCoordinator> coordinator_;
    std::unique_ptr<Scenes> scenes_;
    bool hasTornDown_ = false;
};

// Runs the application until it quits; returns the process status.
int runApplication(int argc, char** argv);

}  // namespace pellory
