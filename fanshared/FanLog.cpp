#include "fanshared/FanLog.h"

#include "CoreKit/logs/Log.h"

namespace pellory::FanLog {

// Never destroyed: the helper's threads may still log while it exits.
const platform::Logger& fans() {
    static const auto& logger = *new platform::Logger(Log::subsystem, "fans");
    return logger;
}

const platform::Logger& helper() {
    static const auto& logger = *new platform::Logger(Log::subsystem, "fanhelper");
    return logger;
}

platform::LogLevel level(std::optional<FanReason> ending) {
    return level(ending ? std::optional(rawValue(*ending)) : std::nullopt);
}

platform::LogLevel level(std::optional<std::string_view> ending) {
    if (!ending || *ending == "reclaiming" || *ending == "sleeping" || *ending == "exiting")
        return platform::LogLevel::notice;
    return platform::LogLevel::error;
}

bool isPersisted(platform::LogLevel level) {
    return level == platform::LogLevel::notice || level == platform::LogLevel::error ||
           level == platform::LogLevel::fault;
}

}  // namespace pellory::FanLog
