#pragma once
// Counts every job queued on a work queue or a shared pool. A wait for all work needs it: a job
// may queue work on a queue the wait already found idle, then finish before the wait reaches its
// own queue, so a pass that found each idle in turn is done only if nothing was queued meanwhile.
#include <atomic>
#include <cstdint>

namespace pellory::platform::detail {

std::atomic<std::uint64_t>& jobsQueued();

}  // namespace pellory::platform::detail
