#include "PlatformKit/process/ThreadSchedule.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>

namespace pellory::platform {

std::int64_t currentThreadId() { return ::gettid(); }

std::optional<ThreadSchedule> threadSchedule(std::int64_t threadId) {
    const std::string path = "/proc/self/task/" + std::to_string(threadId) + "/schedstat";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::array<char, 128> text{};
    const auto read = ::read(descriptor, text.data(), text.size());
    ::close(descriptor);
    if (read <= 0) return std::nullopt;
    return parseSchedstat(std::string_view(text.data(), static_cast<std::size_t>(read)));
}

std::optional<ThreadSchedule> parseSchedstat(std::string_view text) {
    const char* const end = text.data() + text.size();
    std::uint64_t running = 0;
    std::uint64_t waiting = 0;
    const auto [afterRunning, runningError] = std::from_chars(text.data(), end, running);
    if (runningError != std::errc() || afterRunning == end || *afterRunning != ' ') return std::nullopt;
    const auto [afterWaiting, waitingError] = std::from_chars(afterRunning + 1, end, waiting);
    if (waitingError != std::errc() || (afterWaiting != end && *afterWaiting != ' ' && *afterWaiting != '\n'))
        return std::nullopt;
    return ThreadSchedule{std::chrono::nanoseconds(running), std::chrono::nanoseconds(waiting)};
}

}  // namespace pellory::platform
