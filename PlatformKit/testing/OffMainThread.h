#pragma once
// Runs a call that waits on a thread of its own, as the program's workers do, and returns its
// answer: for tests that call such a call directly, which the main-thread guard would refuse.
#include <future>
#include <utility>

namespace pellory::platform::testing {

template <class Call>
auto offMainThread(Call call) {
    return std::async(std::launch::async, std::move(call)).get();
}

}  // namespace pellory::platform::testing
