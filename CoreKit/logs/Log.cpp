#include "CoreKit/logs/Log.h"

namespace pellory::Log {
namespace {

// Never destroyed: threads may still log while the process exits.
const platform::Logger& make(const char* category) { return *new platform::Logger(subsystem, category); }

}  // namespace

const platform::Logger& core() {
    static const platform::Logger& logger = make("core");
    return logger;
}

const platform::Logger& awake() {
    static const platform::Logger& logger = make("awake");
    return logger;
}

const platform::Logger& hotkey() {
    static const platform::Logger& logger = make("hotkey");
    return logger;
}

const platform::Logger& gesture() {
    static const platform::Logger& logger = make("gesture");
    return logger;
}

const platform::Logger& action() {
    static const platform::Logger& logger = make("action");
    return logger;
}

const platform::Logger& permissions() {
    static const platform::Logger& logger = make("permissions");
    return logger;
}

}  // namespace pellory::Log
