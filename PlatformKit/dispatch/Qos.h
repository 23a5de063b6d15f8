#pragma once
#include <string>

namespace pellory::platform {

// Quality of service of a queue or thread; maps to a nice level on Linux.
enum class Qos { userInteractive, userInitiated, defaultQos, utility, background };

// Names the calling thread: the kernel gets the first 15 bytes, logs the full label.
void setCurrentThreadName(const std::string& label);
const std::string& currentThreadLabel();

// Gives the calling thread the nice level of `qos`. Best effort: without privilege a thread
// cannot go back below the level it inherited, and failures are ignored.
void applyQosToCurrentThread(Qos qos);

}  // namespace pellory::platform
