#pragma once
// The running application: the Qt application object, the coordinator, the tray item and the
// scenes. Built once by main after no probe flag was found.
namespace pellory {

// Runs the application until it quits; returns the process status.
int runApplication(int argc, char** argv);

}  // namespace pellory
