#pragma once
// Calls that wait (an fsync, a child process, a D-Bus call) fail the running test on the main
// thread. A test that calls one directly runs it here: on a thread of its own, as the program's
// callers do, and gets its answer back.
#include <future>
#include <utility>

namespace pellory::platform::testing {

template <class Call>
auto offMainThread(Call call) {
    return std::async(std::launch::async, std::move(call)).get();
}

}  // namespace pellory::platform::testing
