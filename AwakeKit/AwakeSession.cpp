#include "AwakeKit/AwakeSession.h"

#include <ctime>

#include <fmt/format.h>

namespace pellory {

namespace {

// Hours and minutes of the local time, with no date: the short time style, 24-hour.
std::string shortTime(platform::WallTime date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return "00:00";
    return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

}  // namespace

std::string AwakeSession::description() const {
    if (const auto* until = std::get_if<Until>(&kind)) return "Until " + shortTime(until->date);
    if (const auto* app = std::get_if<WhileAppRunning>(&kind)) return "While " + app->name + " is running";
    return "Indefinitely";
}

}  // namespace pellory
