#pragma once
// Calls that wait (an fsync, a child process) fail the running test on the main thread. A test
// that calls one directly runs it here: on a thread of its own, as the program's callers do.
#include <future>
#include <utility>

namespace pellory::platform::testing {

template <class Work>
auto runOffMainThread(Work work) {
    return std::async(std::launch::async, std::move(work)).get();
}

}  // namespace pellory::platform::testing
