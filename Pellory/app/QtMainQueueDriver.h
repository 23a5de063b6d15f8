#pragma once
// Drives the platform main queue from the Qt event loop: a wake from any thread posts one
// drain to the application object's thread.
namespace pellory {

// Installs the driver on platform::mainQueue(); call once after the QApplication exists.
void installQtMainQueueDriver();

}  // namespace pellory
