#pragma once
// What the kernel says a thread of this process has had of the processors: its time on a core and
// its time waiting in a run queue for one. A watcher on another thread tells from the two whether
// a thread that answered late was working, waiting for a core, or blocked.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pellory::platform {

struct ThreadSchedule {
    std::chrono::nanoseconds running{0};
    std::chrono::nanoseconds waiting{0};
};

// The calling thread's id, for threadSchedule on another thread.
std::int64_t currentThreadId();
// That thread's account so far; none when unreadable (the thread gone, or a kernel without it).
std::optional<ThreadSchedule> threadSchedule(std::int64_t threadId);
// A schedstat file's text: nanoseconds running, then waiting, then time slices.
std::optional<ThreadSchedule> parseSchedstat(std::string_view text);

}  // namespace pellory::platform
